#pragma once
// The screens as Win32 reports them to a per-monitor DPI aware process:
// bounds and work area in physical pixels, the scale from the monitor's DPI.

#include <windows.h>

#include <optional>
#include <vector>

#include "shell/shell.hpp"

namespace pelvorn::shell::win {

platform::Monitor describe_monitor(HMONITOR monitor);
std::vector<platform::Monitor> list_monitors();
std::optional<platform::Monitor> primary_monitor();
// The monitor that holds most of the window.
std::optional<platform::Monitor> monitor_of(HWND window);

}  // namespace pelvorn::shell::win
