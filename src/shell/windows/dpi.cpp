/*
 * Opts the process into per-monitor DPI and reads window and monitor DPI, answering 96 (scale 1.0)
 * for a null handle or a failed query.
 */
#include "shell/windows/dpi.hpp"

#include <shellscalingapi.h>

namespace pelvorn::shell::win {

bool enable_per_monitor_dpi() {
  return SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) != FALSE;
}

unsigned window_dpi(HWND window) {
  const UINT dpi = window ? GetDpiForWindow(window) : 0;
  return dpi ? dpi : 96;
}

unsigned monitor_dpi(HMONITOR monitor) {
  UINT x = 0, y = 0;
  if (monitor && SUCCEEDED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &x, &y)) && x) return x;
  return 96;
}

}  // namespace pelvorn::shell::win
