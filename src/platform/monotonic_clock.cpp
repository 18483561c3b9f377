/*
 * Holds the one WallClock of the process, built on first use.
 */
#include "platform/monotonic_clock.hpp"

namespace pelvorn::platform {

WallClock& system_wall_clock() {
  static WallClock clock({.wall_ms = wall_clock_ms, .monotonic_ms = monotonic_clock_ms});
  return clock;
}

}  // namespace pelvorn::platform
