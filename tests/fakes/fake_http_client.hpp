#pragma once
// An HTTP client that answers from a script instead of the network: a
// failure at a given stage, or a status, an announced length and the body
// in the chunks given. Every request made (options, URL, headers) is
// recorded in the shared log.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/http_client.hpp"

namespace pelvorn::testing {

struct ScriptedResponse {
  // The client cannot be made: make() fails with this text.
  std::optional<std::string> setup_error;
  // Fails before the head (Request) or, with body_error set, after the
  // chunks (Body).
  std::optional<std::string> request_error;
  std::uint16_t status = 200;
  std::optional<std::uint64_t> content_length;
  std::vector<std::string> chunks;
  // The chunks are sent this many times over (an endless body, cheaply).
  std::size_t repeat = 1;
  std::optional<std::string> body_error;

  static ScriptedResponse ok(std::string body) {
    ScriptedResponse r;
    r.content_length = body.size();
    r.chunks = {std::move(body)};
    return r;
  }
};

struct HttpLog {
  struct Request {
    platform::HttpClientOptions options;
    std::string url;
    std::vector<platform::HttpHeader> headers;
  };
  std::mutex mutex;
  std::vector<Request> requests;
  std::vector<platform::HttpClientOptions> clients;
  // Chunks the sink took before it stopped the transfer.
  std::size_t chunks_delivered = 0;
};

class FakeHttpClient final : public platform::HttpClient {
 public:
  FakeHttpClient(ScriptedResponse response, platform::HttpClientOptions options, std::shared_ptr<HttpLog> log)
      : response_(std::move(response)), options_(std::move(options)), log_(std::move(log)) {}

  // A factory in the form the updater takes.
  static auto factory(ScriptedResponse response, std::shared_ptr<HttpLog> log) {
    return [response, log](const platform::HttpClientOptions& options)
               -> std::expected<std::unique_ptr<platform::HttpClient>, std::string> {
      {
        std::lock_guard lock(log->mutex);
        log->clients.push_back(options);
      }
      if (response.setup_error) return std::unexpected(*response.setup_error);
      return std::make_unique<FakeHttpClient>(response, options, log);
    };
  }

  std::expected<void, platform::HttpFailure> get(const std::string& url,
                                                 std::span<const platform::HttpHeader> headers,
                                                 platform::HttpResponseSink& sink) override {
    {
      std::lock_guard lock(log_->mutex);
      log_->requests.push_back({options_, url, {headers.begin(), headers.end()}});
    }
    using Stage = platform::HttpFailure::Stage;
    if (response_.request_error) return std::unexpected(platform::HttpFailure{Stage::Request, *response_.request_error});
    if (!sink.on_head({response_.status, response_.content_length})) return {};
    for (std::size_t round = 0; round < response_.repeat; ++round) {
      for (const auto& chunk : response_.chunks) {
        if (auto ok = sink.on_chunk(chunk); !ok) {
          return std::unexpected(platform::HttpFailure{Stage::Sink, ok.error()});
        }
        std::lock_guard lock(log_->mutex);
        ++log_->chunks_delivered;
      }
    }
    if (response_.body_error) return std::unexpected(platform::HttpFailure{Stage::Body, *response_.body_error});
    return {};
  }

 private:
  ScriptedResponse response_;
  platform::HttpClientOptions options_;
  std::shared_ptr<HttpLog> log_;
};

}  // namespace pelvorn::testing
