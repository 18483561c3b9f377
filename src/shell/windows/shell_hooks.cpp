// What the Win32 shell answers of its windows for the shell's commands
// (shell/window_commands.hpp), beyond the platform::Window contract.

#include <algorithm>

#include "shell/windows/wide.hpp"
#include "shell/windows/win_app.hpp"

namespace pelvorn::shell::win {

namespace {

// Gives null both for a window that is not a HostWindow and for one no longer alive, so callers
// need one test before they use the handle.
HostWindow* live(platform::Window& window) {
  auto* w = dynamic_cast<HostWindow*>(&window);
  return w && w->alive() ? w : nullptr;
}

// The shared result for a window that live turned down.
platform::ShellResult gone() { return std::unexpected(std::string("the window is closed")); }

}  // namespace

platform::WindowHandle WinApp::live_window(std::string_view label) {
  auto w = host(label);
  return w && w->alive() ? w : nullptr;
}

// Takes a snapshot from three sources: the live Win32 state, the window's definition and its
// pending maximize. A closed window gives an error instead of default values.
std::expected<NativeWindowState, std::string> WinApp::native_state(platform::Window& window) {
  HostWindow* w = live(window);
  if (!w) return std::unexpected(gone().error());
  HWND hwnd = w->hwnd();
  const auto& def = w->definition();
  const LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
  const LONG_PTR ex = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
  NativeWindowState s;
  // A window still waiting to be maximized when shown already counts as maximized.
  s.maximized = IsZoomed(hwnd) != FALSE || w->maximize_on_show();
  s.minimized = IsIconic(hwnd) != FALSE;
  s.focused = GetForegroundWindow() == hwnd;
  s.decorated = def.decorations;
  s.resizable = (style & WS_THICKFRAME) != 0;
  s.always_on_top = (ex & WS_EX_TOPMOST) != 0;
  s.closable = def.closable;
  // Uses the live resizable state set above, so a window that cannot be resized is never reported
  // as maximizable.
  s.maximizable = def.maximizable && s.resizable;
  s.minimizable = def.minimizable;
  s.enabled = IsWindowEnabled(hwnd) != FALSE;
  std::wstring title(static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
  title.resize(static_cast<std::size_t>(GetWindowTextW(hwnd, title.data(), static_cast<int>(title.size()))));
  s.title = from_wide(title);
  RECT r{};
  GetWindowRect(hwnd, &r);
  // The differences are signed, and the clamp keeps a negative one from becoming a huge unsigned
  // size.
  s.outer_size = {static_cast<std::uint32_t>(std::max<LONG>(0, r.right - r.left)),
                  static_cast<std::uint32_t>(std::max<LONG>(0, r.bottom - r.top))};
  POINT origin{0, 0};
  ClientToScreen(hwnd, &origin);
  s.inner_position = {origin.x, origin.y};
  // Frameless, not maximized and covering its whole monitor.
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (!def.decorations && !s.maximized && !s.minimized &&
      GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &info)) {
    // The comparison is with the full monitor, not its work area: on a 1920 by 1080 screen at (0,
    // 0), a window ending at 1040 above the task bar is not fullscreen.
    s.fullscreen = EqualRect(&r, &info.rcMonitor) != FALSE;
  }
  return s;
}

platform::ShellResult WinApp::minimize(platform::Window& window) {
  HostWindow* w = live(window);
  if (!w) return gone();
  // The return value tells whether the window was visible before, not whether the call worked.
  ShowWindow(w->hwnd(), SW_MINIMIZE);
  return {};
}

platform::ShellResult WinApp::maximize(platform::Window& window) {
  HostWindow* w = live(window);
  if (!w) return gone();
  return w->maximize();
}

platform::ShellResult WinApp::unmaximize(platform::Window& window) {
  HostWindow* w = live(window);
  if (!w) return gone();
  return w->unmaximize();
}

platform::ShellResult WinApp::start_dragging(platform::Window& window) {
  HostWindow* w = live(window);
  if (!w) return gone();
  return w->start_dragging();
}

void WinApp::emit_to(const std::string& label, std::string_view event, std::string payload_json) {
  // The explicit optional selects the other overload; passing the plain label would call this one
  // again.
  emit_to(std::optional<std::string>(label), event, payload_json);
}

std::expected<platform::PhysicalPosition, std::string> WinApp::cursor_position() {
  POINT at{};
  if (!GetCursorPos(&at)) return std::unexpected("GetCursorPos: " + std::to_string(GetLastError()));
  return platform::PhysicalPosition{at.x, at.y};  // the process is per-monitor DPI aware
}

std::string WinApp::engine_version() { return factory_.version(); }

}  // namespace pelvorn::shell::win
