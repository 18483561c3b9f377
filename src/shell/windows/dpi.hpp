#pragma once
// Logical and physical pixels: the shell runs per-monitor DPI aware (v2),
// so Win32 speaks physical pixels and a window's DPI gives its scale
// (96 DPI = 1.0).

#include <windows.h>

#include <cmath>
#include <cstdint>

namespace pelvorn::shell::win {

// Makes the process per-monitor DPI aware (v2) before any window exists;
// false when the system refuses (an older Windows, or set already).
bool enable_per_monitor_dpi();

unsigned window_dpi(HWND window);
unsigned monitor_dpi(HMONITOR monitor);

// A logical length at that DPI, rounded to the nearest pixel, at least 0.
inline int to_physical(double logical, unsigned dpi) {
  const double v = std::round(logical * dpi / 96.0);
  if (!(v > 0)) return 0;
  return v >= 1e9 ? 1000000000 : static_cast<int>(v);
}

}  // namespace pelvorn::shell::win
