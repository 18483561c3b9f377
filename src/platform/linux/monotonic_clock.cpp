#include <time.h>

#include "platform/monotonic_clock.hpp"

namespace pelvorn::platform {

std::int64_t monotonic_clock_ms() {
  // CLOCK_MONOTONIC stands still while the machine is suspended;
  // CLOCK_BOOTTIME goes on.
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

}  // namespace pelvorn::platform
