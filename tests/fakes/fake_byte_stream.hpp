#pragma once
// A byte stream that serves a fixed input in chunks of at most `chunk`
// bytes, records what is written to it, and can be told to fail.

#include <algorithm>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/pipe.hpp"

namespace pelvorn::testing {

class FakeByteStream final : public platform::PipeConnection {
 public:
  std::vector<std::uint8_t> input;
  std::size_t read_pos = 0;
  std::size_t chunk = SIZE_MAX;
  std::optional<std::string> read_error;   // returned once the input is used up
  std::vector<std::uint8_t> written;
  std::size_t write_chunk = SIZE_MAX;       // 0: every write reports 0 bytes
  std::optional<std::string> write_error;
  std::filesystem::path peer = "/opt/pelvorn/pelvorn";
  std::optional<std::string> peer_error;
  platform::PeerAccount account{0, true};
  std::optional<std::string> account_error;
  // Deadlines set by the code under test, in order.
  std::vector<std::optional<std::chrono::steady_clock::time_point>> deadlines;

  std::expected<std::size_t, std::string> read_some(std::span<std::uint8_t> dest) override {
    if (read_pos == input.size() && read_error) return std::unexpected(*read_error);
    const std::size_t n = std::min({dest.size(), chunk, input.size() - read_pos});
    std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(read_pos), n, dest.begin());
    read_pos += n;
    return n;
  }

  std::expected<std::size_t, std::string> write_some(std::span<const std::uint8_t> src) override {
    if (write_error) return std::unexpected(*write_error);
    const std::size_t n = std::min(src.size(), write_chunk);
    written.insert(written.end(), src.begin(), src.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
  }

  std::expected<std::filesystem::path, std::string> peer_executable() override {
    if (peer_error) return std::unexpected(*peer_error);
    return peer;
  }

  std::expected<platform::PeerAccount, std::string> peer_account() override {
    if (account_error) return std::unexpected(*account_error);
    return account;
  }

  void set_deadline(std::optional<std::chrono::steady_clock::time_point> deadline, platform::StopSignal*) override {
    deadlines.push_back(deadline);
  }
};

inline std::vector<std::uint8_t> le32_bytes(std::uint32_t n) {
  return {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n >> 16),
          static_cast<std::uint8_t>(n >> 24)};
}

}  // namespace pelvorn::testing
