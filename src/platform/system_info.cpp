/*
 * Computes processor load as the share of newly counted ticks that were busy.
 */
#include "platform/system_info.hpp"

namespace pelvorn::platform {

float processor_load_percent(const ProcessorTimes& earlier, const ProcessorTimes& later) {
  // Unsigned subtraction would wrap if a counter ran backwards, and equal totals would divide by
  // zero.
  if (later.total <= earlier.total || later.busy < earlier.busy) return 0.0f;
  const double total = static_cast<double>(later.total - earlier.total);
  const double busy = static_cast<double>(later.busy - earlier.busy);
  const double percent = busy / total * 100.0;
  return static_cast<float>(percent > 100.0 ? 100.0 : percent);
}

}  // namespace pelvorn::platform
