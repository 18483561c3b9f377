#include "core/wall_clock.hpp"

#include <chrono>

namespace pelvorn {

std::int64_t wall_clock_ms() {
  using namespace std::chrono;
  const auto since = system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  const auto secs = duration_cast<seconds>(since);
  const auto nanos = duration_cast<nanoseconds>(since - secs);
  return static_cast<std::int64_t>(secs.count()) * 1000 + static_cast<std::int64_t>(nanos.count() / 1'000'000);
}

}  // namespace pelvorn
