#pragma once
// The system's monotonic clock, and the program's wall clock read beside it.

#include <cstdint>

#include "core/wall_clock.hpp"

namespace pelvorn::platform {

// Milliseconds of a clock that nobody sets and that goes on while the
// machine sleeps, from an arbitrary start: what passes between two
// readings.
std::int64_t monotonic_clock_ms();

// The program's one wall clock: the system's, read beside monotonic_clock_ms.
WallClock& system_wall_clock();

}  // namespace pelvorn::platform
