// Fuzzes the desktop program's reading of a response frame, as whatever
// answers on the pipe sends it.

#include "round_trip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz_round_trip<pelvorn::ipc::HelperResponse>(data, size);
}
