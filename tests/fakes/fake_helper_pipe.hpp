#pragma once
// A stand-in for the helper at the other end of the pipe: each connection
// reads one request frame as the client writes it and answers with what the
// handler returns (or with raw bytes), recording every request. While it is
// not running, a connection fails as the real pipe does with no server.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_byte_stream.hpp"
#include "ipc/messages.hpp"

namespace pelvorn::testing {

// Connections may come from several threads at once (a sync and the
// helper watch's ping); each request is recorded under a lock.
class FakeHelperPipe {
 public:
  std::atomic<bool> running = true;
  // Answers a request; by default {ok true}.
  std::function<std::optional<ipc::HelperResponse>(const ipc::HelperRequest&)> handler;
  // When set, the bytes every connection answers with instead of a frame.
  std::optional<std::vector<std::uint8_t>> raw_answer;
  std::optional<std::string> write_error;
  std::optional<std::string> connect_error;

  std::vector<ipc::HelperRequest> requests;
  std::atomic<int> connections = 0;
  std::atomic<int> open_connections = 0;
  std::mutex requests_mutex;

  std::size_t count(std::size_t variant_index) const {
    std::size_t n = 0;
    for (const auto& r : requests) n += r.index() == variant_index;
    return n;
  }

  // The client's connect function.
  auto connector() {
    return [this](const std::string&, std::chrono::milliseconds)
               -> std::expected<std::unique_ptr<platform::PipeConnection>, std::string> {
      if (connect_error) return std::unexpected(*connect_error);
      if (!running) return std::unexpected(std::string("elevated helper not running"));
      ++connections;
      return std::make_unique<Connection>(*this);
    };
  }

 private:
  class Connection final : public platform::PipeConnection {
   public:
    explicit Connection(FakeHelperPipe& helper) : helper_(helper) { ++helper_.open_connections; }
    ~Connection() override { --helper_.open_connections; }

    std::expected<std::size_t, std::string> write_some(std::span<const std::uint8_t> src) override {
      if (helper_.write_error) return std::unexpected(*helper_.write_error);
      written_.insert(written_.end(), src.begin(), src.end());
      return src.size();
    }

    std::expected<std::size_t, std::string> read_some(std::span<std::uint8_t> dest) override {
      if (!answered_) answer();
      const std::size_t n = std::min(dest.size(), answer_.size() - pos_);
      std::copy_n(answer_.begin() + static_cast<std::ptrdiff_t>(pos_), n, dest.begin());
      pos_ += n;
      return n;
    }

    std::expected<std::filesystem::path, std::string> peer_executable() override {
      return std::filesystem::path("/opt/pelvorn/pelvorn-helper");
    }

    std::expected<platform::PeerAccount, std::string> peer_account() override {
      return platform::PeerAccount{0, true};
    }

   private:
    void answer() {
      answered_ = true;
      auto request = ipc::decode_frame<ipc::HelperRequest>(written_);
      if (!request) return;  // closes without answering
      {
        std::lock_guard lock(helper_.requests_mutex);
        helper_.requests.push_back(*request);
      }
      if (helper_.raw_answer) {
        answer_ = *helper_.raw_answer;
        return;
      }
      std::optional<ipc::HelperResponse> response = ipc::HelperResponse{true, std::nullopt, std::nullopt};
      if (helper_.handler) response = helper_.handler(*request);
      if (response) answer_ = *ipc::encode_frame(*response);
    }

    FakeHelperPipe& helper_;
    std::vector<std::uint8_t> written_;
    std::vector<std::uint8_t> answer_;
    std::size_t pos_ = 0;
    bool answered_ = false;
  };
};

// A clock that moves only when the code under test sleeps.
struct FakeSteadyClock {
  std::chrono::steady_clock::time_point now_value{};
  std::vector<std::chrono::milliseconds> sleeps;
  auto now() {
    return [this] { return now_value; };
  }
  auto sleep() {
    return [this](std::chrono::milliseconds d) {
      sleeps.push_back(d);
      now_value += d;
    };
  }
  std::chrono::milliseconds slept() const {
    std::chrono::milliseconds total{0};
    for (auto d : sleeps) total += d;
    return total;
  }
};

}  // namespace pelvorn::testing
