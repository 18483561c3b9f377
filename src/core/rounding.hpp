#pragma once
// Turning a real number into a whole pixel or coordinate value.

#include <cmath>
#include <cstdint>
#include <limits>

namespace pelvorn::core {

// Nearest whole number, halves away from zero, saturating at the 32-bit
// limits; NaN gives 0.
inline std::int32_t round_to_i32(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(r);
}

}  // namespace pelvorn::core
