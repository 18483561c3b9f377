/*
 * Sends one framed request over a fresh pipe connection and decodes one framed answer. request
 * wraps exchange and tells the observer the outcome; ping and sync reduce the response to success
 * or an error text. wait_for and stop_existing are loops built on ping.
 */
#include "helper_client/pipe_client.hpp"

#include <thread>

namespace pelvorn::helper_client {

PipeClient::PipeClient(PipeClientOptions options) : options_(std::move(options)) {
  // Empty functions are filled in here, so the methods call them unchecked; observe alone may stay
  // empty.
  if (!options_.sleep) options_.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  if (!options_.now) options_.now = Clock::now;
  if (!options_.connect) options_.connect = platform::connect_pipe;
}

std::expected<ipc::HelperResponse, std::string> PipeClient::request(const ipc::HelperRequest& request) const {
  auto response = exchange(request);
  if (options_.observe) options_.observe(response.has_value());
  return response;
}

std::expected<ipc::HelperResponse, std::string> PipeClient::exchange(const ipc::HelperRequest& request) const {
  auto frame = ipc::encode_frame(request);
  // Encoding comes first, so a request that cannot be framed opens no connection.
  if (!frame) return std::unexpected(frame.error());
  std::expected<ipc::Bytes, std::string> answer;
  {
    // The connection closes when it goes out of scope, on every path.
    auto connection = options_.connect(options_.address, options_.busy_wait);
    if (!connection) return std::unexpected(connection.error());
    auto& pipe = **connection;
    // Pipe deadlines use the steady clock directly, not options_.now, so a replaced clock affects
    // wait_for but not these limits.
    pipe.set_deadline(std::chrono::steady_clock::now() + options_.write_limit);
    if (auto written = ipc::pipe_write_all(pipe, *frame); !written) return std::unexpected(written.error());
    const bool sync = std::holds_alternative<ipc::SyncRequest>(request);
    // Set anew after the write, so a slow write takes nothing from the time for the answer.
    pipe.set_deadline(std::chrono::steady_clock::now() + (sync ? options_.sync_answer_limit : options_.answer_limit));
    answer = ipc::read_frame(pipe);
  }
  if (!answer) return std::unexpected(answer.error());
  return ipc::decode_frame<ipc::HelperResponse>(*answer);
}

std::expected<void, std::string> PipeClient::ping() const {
  auto response = request(ipc::PingRequest{});
  if (!response) return std::unexpected(response.error());
  if (response->ok) return {};
  return std::unexpected(response->error.value_or("helper ping failed"));
}

std::expected<FirewallSyncResult, std::string> PipeClient::sync(const FirewallSettings& settings,
                                                                const std::vector<AppFirewallRule>& rules) const {
  auto response = request(ipc::SyncRequest{settings, rules});
  if (!response) return std::unexpected(response.error());
  if (!response->ok) return std::unexpected(response->error.value_or("helper sync failed"));
  if (!response->result) return std::unexpected(std::string("helper returned ok without result"));
  return *response->result;
}

bool PipeClient::wait_for(std::chrono::milliseconds limit) const {
  const auto deadline = options_.now() + limit;
  // A limit of zero or less returns false without a ping.
  while (options_.now() < deadline) {
    if (ping()) return true;
    options_.sleep(kPingInterval);
  }
  return false;
}

void PipeClient::stop_existing() const {
  // The pauses add up to at most 16 times 250 ms, or 4 s, besides the exchanges themselves.
  for (int attempt = 0; attempt < kStopAttempts; ++attempt) {
    if (!ping()) return;
    // A failed exchange is no refusal: the helper may have ended before answering, so the next
    // ping decides.
    auto answer = request(ipc::ShutdownRequest{});
    if (answer && !answer->ok) return;  // refused: asking again changes nothing
    options_.sleep(kStopPause);
  }
}

}  // namespace pelvorn::helper_client
