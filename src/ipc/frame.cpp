/*
 * Moves length-prefixed frames over a byte stream and converts between a payload and its frame. A
 * sender builds the frame with frame_json and passes it to pipe_write_all; a receiver gets the
 * whole frame from read_frame and passes it to frame_payload. The stream loops count their
 * progress because one call may transfer only part of the bytes. No state is kept between calls,
 * and a failure comes back as text.
 */
#include "ipc/frame.hpp"

#include <algorithm>
#include <cstring>

namespace pelvorn::ipc {

namespace {

// The caller must supply four readable bytes. Each byte is widened before its shift, so the top
// one cannot run into a sign bit: 00 01 00 00 gives 256.
std::uint32_t read_le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

std::expected<void, std::string> pipe_read_exact(platform::ByteStream& pipe, std::span<std::uint8_t> dest) {
  std::size_t done = 0;
  while (done < dest.size()) {
    auto n = pipe.read_some(dest.subspan(done));
    if (!n) return std::unexpected("ReadFile: " + n.error());
    if (*n == 0) return std::unexpected(std::string("pipe closed while reading"));
    done += *n;
  }
  return {};
}

std::expected<Bytes, std::string> read_frame(platform::ByteStream& pipe) {
  std::uint8_t header[4];
  if (auto r = pipe_read_exact(pipe, header); !r) return std::unexpected(r.error());
  const std::uint32_t length = read_le32(header);
  if (length > kMaxFramePayload) return std::unexpected(std::string("IPC response too large"));
  // The buffer grows with what arrives (doubling from kFrameFirstRead), so a
  // peer that declares 8 MiB and sends a few bytes costs a few kilobytes.
  const std::size_t total = 4 + static_cast<std::size_t>(length);
  // For a payload of 40000 bytes total is 40004, and the buffer goes from 16388 to 32776 to 40004
  // bytes. An empty payload makes a 4-byte buffer and skips the loop.
  Bytes frame(std::min(total, 4 + kFrameFirstRead));
  std::memcpy(frame.data(), header, 4);
  std::size_t done = 4;
  while (done < total) {
    // Growing only when full keeps the span below non-empty, so a count of 0 means a closed pipe
    // and not a lack of room.
    if (done == frame.size()) frame.resize(std::min(total, 2 * frame.size()));
    auto n = pipe.read_some(std::span(frame).subspan(done));
    if (!n) return std::unexpected("ReadFile: " + n.error());
    if (*n == 0) return std::unexpected(std::string("pipe closed while reading"));
    done += *n;
  }
  return frame;
}

std::expected<void, std::string> pipe_write_all(platform::ByteStream& pipe, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    auto n = pipe.write_some(bytes.subspan(done));
    if (!n) return std::unexpected("WriteFile: " + n.error());
    // Without this check a stream that takes nothing would keep the loop running forever.
    if (*n == 0) return std::unexpected(std::string("WriteFile wrote 0 bytes"));
    done += *n;
  }
  return {};
}

std::expected<Bytes, std::string> frame_json(std::string_view payload) {
  // This bound is only what the four length bytes can express; read_frame accepts far less.
  if (static_cast<std::uint64_t>(payload.size()) > 0xFFFFFFFFull) {
    return std::unexpected(std::string("IPC payload too large"));
  }
  const auto n = static_cast<std::uint32_t>(payload.size());
  Bytes frame;
  frame.reserve(4 + payload.size());
  frame.push_back(static_cast<std::uint8_t>(n));
  frame.push_back(static_cast<std::uint8_t>(n >> 8));
  frame.push_back(static_cast<std::uint8_t>(n >> 16));
  frame.push_back(static_cast<std::uint8_t>(n >> 24));
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

std::expected<std::string_view, std::string> frame_payload(std::span<const std::uint8_t> frame) {
  if (frame.size() < 4) return std::unexpected(std::string("IPC frame too short"));
  const std::uint32_t length = read_le32(frame.data());
  // The check above keeps this subtraction from wrapping, and adding 4 to length instead could
  // overflow where size_t has 32 bits.
  if (frame.size() - 4 < length) return std::unexpected(std::string("IPC frame truncated"));
  // The view points into the caller's frame and must not outlive it.
  return std::string_view(reinterpret_cast<const char*>(frame.data()) + 4, length);
}

}  // namespace pelvorn::ipc
