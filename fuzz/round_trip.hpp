#pragma once
// The property both fuzz targets check: reading a frame never fails badly,
// and a message that reads encodes and reads back to itself.

#include <cstddef>
#include <cstdint>

#include "ipc/messages.hpp"

template <class Message>
int fuzz_round_trip(const std::uint8_t* data, std::size_t size) {
  using namespace pelvorn::ipc;
  // As a raw frame (header checks), then as a payload behind a correct header.
  (void)decode_frame<Message>(std::span(data, size));
  auto frame = frame_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!frame) return 0;
  auto message = decode_frame<Message>(*frame);
  if (!message) return 0;
  auto again = decode_frame<Message>(encode_frame(*message).value());
  if (!again || *again != *message) __builtin_trap();
  return 0;
}
