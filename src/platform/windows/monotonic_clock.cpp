#include <chrono>

#include "platform/monotonic_clock.hpp"

namespace pelvorn::platform {

std::int64_t monotonic_clock_ms() {
  // The performance counter behind the steady clock goes on while the
  // machine sleeps or hibernates.
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace pelvorn::platform
