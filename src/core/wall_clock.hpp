#pragma once
// The wall clock as the store and the answers write times.

#include <cstdint>

namespace pelvorn {

// Milliseconds since the Unix epoch by the system clock; 0 when the clock
// reads earlier.
std::int64_t wall_clock_ms();

}  // namespace pelvorn
