#pragma once
// Frames on the helper's pipe: a 32-bit little-endian payload length, then
// that many bytes of JSON. One request frame and one response frame per
// connection. Both programs link these functions.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pipe.hpp"

namespace pelvorn::ipc {

using Bytes = std::vector<std::uint8_t>;

// A reader refuses a declared payload length above this, before it reads or
// reserves anything.
inline constexpr std::uint32_t kMaxFramePayload = 8u * 1024 * 1024;

// Fills dest with exactly dest.size() bytes. "ReadFile: {}" when a read fails,
// "pipe closed while reading" when the peer closes first.
std::expected<void, std::string> pipe_read_exact(platform::ByteStream& pipe, std::span<std::uint8_t> dest);

// The payload buffer a frame read starts with; it doubles each time it fills,
// so what a reader holds stays within twice what has arrived (plus this).
inline constexpr std::size_t kFrameFirstRead = 16 * 1024;

// One whole frame: the four length bytes as read, then the payload.
// "IPC response too large" for a declared length above 8 MiB (requests too).
std::expected<Bytes, std::string> read_frame(platform::ByteStream& pipe);

// Writes every byte. "WriteFile: {}" when a write fails, "WriteFile wrote 0
// bytes" when one makes no progress.
std::expected<void, std::string> pipe_write_all(platform::ByteStream& pipe, std::span<const std::uint8_t> bytes);

// The frame for a JSON payload; "IPC payload too large" at 2^32 bytes or more.
std::expected<Bytes, std::string> frame_json(std::string_view payload);

// The payload of a frame; bytes after it are ignored. "IPC frame too short"
// under four bytes, "IPC frame truncated" when the frame holds fewer payload
// bytes than its length says.
std::expected<std::string_view, std::string> frame_payload(std::span<const std::uint8_t> frame);

}  // namespace pelvorn::ipc
