// Fuzzes the helper's reading of a request frame, as any local process that
// reaches the pipe can send one.

#include "round_trip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz_round_trip<pelvorn::ipc::HelperRequest>(data, size);
}
