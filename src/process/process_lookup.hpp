#pragma once
// Which program owns a process id, where a running program's executable
// lies, and the system's millisecond clock.

#include <cstdint>

namespace pelvorn::process {

// Milliseconds since the Unix epoch; 0 when the clock reads earlier.
std::int64_t now_ms();

}  // namespace pelvorn::process
