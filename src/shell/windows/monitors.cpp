/*
 * Describes screens in physical pixels, with describe_monitor as the one place where a monitor
 * handle becomes a platform::Monitor.
 */
#include "shell/windows/monitors.hpp"

#include "shell/windows/dpi.hpp"
#include "shell/windows/wide.hpp"

namespace pelvorn::shell::win {

namespace {

// An inverted rectangle gives size 0 instead of wrapping in the unsigned fields.
platform::PhysicalRect to_rect(const RECT& r) {
  return {{r.left, r.top},
          {static_cast<std::uint32_t>(r.right > r.left ? r.right - r.left : 0),
           static_cast<std::uint32_t>(r.bottom > r.top ? r.bottom - r.top : 0)}};
}

// Returning TRUE keeps the enumeration going; FALSE would stop it after this screen.
BOOL CALLBACK collect(HMONITOR m, HDC, LPRECT, LPARAM out) {
  reinterpret_cast<std::vector<platform::Monitor>*>(out)->push_back(describe_monitor(m));
  return TRUE;
}

}  // namespace

platform::Monitor describe_monitor(HMONITOR monitor) {
  platform::Monitor out;
  MONITORINFOEXW info{};
  info.cbSize = sizeof(info);
  if (GetMonitorInfoW(monitor, &info)) {
    out.bounds = to_rect(info.rcMonitor);
    out.work_area = to_rect(info.rcWork);
    out.name = from_wide(info.szDevice);
  }
  // For example, 144 DPI gives 1.5. A failed DPI query gives 1.0.
  out.scale_factor = monitor_dpi(monitor) / 96.0;
  return out;
}

std::vector<platform::Monitor> list_monitors() {
  std::vector<platform::Monitor> out;
  EnumDisplayMonitors(nullptr, nullptr, &collect, reinterpret_cast<LPARAM>(&out));
  return out;
}

std::optional<platform::Monitor> primary_monitor() {
  // The primary screen has its top left corner at (0, 0) in virtual screen coordinates.
  HMONITOR m = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  if (!m) return std::nullopt;
  return describe_monitor(m);
}

std::optional<platform::Monitor> monitor_of(HWND window) {
  // A window that touches no screen gives none, not the nearest screen.
  HMONITOR m = MonitorFromWindow(window, MONITOR_DEFAULTTONULL);
  if (!m) return std::nullopt;
  return describe_monitor(m);
}

}  // namespace pelvorn::shell::win
