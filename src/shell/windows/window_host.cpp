#include "shell/windows/window_host.hpp"

#include <dwmapi.h>
#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>
#include <utility>

#include "shell/windows/dpi.hpp"
#include "shell/windows/monitors.hpp"
#include "shell/windows/wide.hpp"

namespace pelvorn::shell::win {

namespace {

constexpr wchar_t kClass[] = L"PelvornWindow";

platform::ShellResult gone() { return std::unexpected(std::string("the window is closed")); }

bool register_class() {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = DefWindowProcW;  // replaced per window once it knows its object
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kClass;
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  return registered;
}

std::string last_error_text(std::string_view what) {
  return std::string(what) + " failed (error " + std::to_string(GetLastError()) + ")";
}

HICON icon_from_rgba(const platform::Icon& icon) {
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != std::size_t{icon.width} * icon.height * 4) {
    return nullptr;
  }
  BITMAPV5HEADER h{};
  h.bV5Size = sizeof(h);
  h.bV5Width = static_cast<LONG>(icon.width);
  h.bV5Height = -static_cast<LONG>(icon.height);  // top-down rows
  h.bV5Planes = 1;
  h.bV5BitCount = 32;
  h.bV5Compression = BI_BITFIELDS;
  h.bV5RedMask = 0x00FF0000;
  h.bV5GreenMask = 0x0000FF00;
  h.bV5BlueMask = 0x000000FF;
  h.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC dc = GetDC(nullptr);
  HBITMAP color = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&h), DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, dc);
  if (!color || !bits) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {  // RGBA -> BGRA
    out[i] = icon.rgba[i + 2];
    out[i + 1] = icon.rgba[i + 1];
    out[i + 2] = icon.rgba[i];
    out[i + 3] = icon.rgba[i + 3];
  }
  HBITMAP mask = CreateBitmap(static_cast<int>(icon.width), static_cast<int>(icon.height), 1, 1, nullptr);
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = color;
  info.hbmMask = mask;
  HICON result = CreateIconIndirect(&info);
  DeleteObject(color);
  if (mask) DeleteObject(mask);
  return result;
}

}  // namespace

HICON make_icon(const platform::Icon& icon) { return icon_from_rgba(icon); }

SIZE fit_to_work_area(SIZE outer, const RECT& work) {
  const LONG width = work.right - work.left, height = work.bottom - work.top;
  if (width <= 0 || height <= 0) return outer;
  return SIZE{std::min(outer.cx, width), std::min(outer.cy, height)};
}

unsigned auto_hide_edges(const RECT& monitor) {
  unsigned edges = 0;
  for (const UINT edge : {ABE_LEFT, ABE_TOP, ABE_RIGHT, ABE_BOTTOM}) {
    APPBARDATA bar{};
    bar.cbSize = sizeof(bar);
    bar.uEdge = edge;
    bar.rc = monitor;
    if (SHAppBarMessage(ABM_GETAUTOHIDEBAREX, &bar)) edges |= 1u << edge;
  }
  return edges;
}

RECT maximized_area(const RECT& work, const RECT& monitor, unsigned auto_hide) {
  RECT r = work;
  if ((auto_hide & (1u << ABE_LEFT)) && r.left == monitor.left) ++r.left;
  if ((auto_hide & (1u << ABE_TOP)) && r.top == monitor.top) ++r.top;
  if ((auto_hide & (1u << ABE_RIGHT)) && r.right == monitor.right) --r.right;
  if ((auto_hide & (1u << ABE_BOTTOM)) && r.bottom == monitor.bottom) --r.bottom;
  return r;
}

bool never_activated(const platform::WindowDefinition& def) { return def.skip_taskbar && !def.focused; }

WindowStyles window_styles(const platform::WindowDefinition& def) {
  WindowStyles s;
  if (def.decorations) {
    s.style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
    if (def.resizable) s.style |= WS_THICKFRAME;
    if (def.minimizable) s.style |= WS_MINIMIZEBOX;
    if (def.maximizable && def.resizable) s.style |= WS_MAXIMIZEBOX;
  } else {
    // No frame is drawn (the client area takes the whole window); the
    // thick frame keeps a resizable window resizable by the system.
    s.style = WS_POPUP;
    if (def.resizable) s.style |= WS_THICKFRAME;
    if (def.minimizable) s.style |= WS_MINIMIZEBOX;
    if (def.maximizable && def.resizable) s.style |= WS_MAXIMIZEBOX;
  }
  s.style |= WS_CLIPCHILDREN;
  if (def.always_on_top) s.ex_style |= WS_EX_TOPMOST;
  s.ex_style |= def.skip_taskbar ? WS_EX_TOOLWINDOW : WS_EX_APPWINDOW;
  // A window without a task bar button that never takes the keyboard (a
  // toast overlay, a widget) is clicked without being activated: the user's
  // application stays in front.
  if (never_activated(def)) s.ex_style |= WS_EX_NOACTIVATE;
  return s;
}

HostWindow::HostWindow(const platform::WindowDefinition& def, WindowOwner& owner)
    : def_(def), owner_(owner), label_(def.label), shadow_(def.shadow) {}

HostWindow::~HostWindow() {
  destroy();
  if (icon_) DestroyIcon(icon_);
  if (background_) DeleteObject(background_);
}

void HostWindow::destroy() {
  // Teardown: the window goes without telling the owner.
  if (!hwnd_) return;
  SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
  view_.reset();
  DestroyWindow(std::exchange(hwnd_, nullptr));
}

SIZE HostWindow::outer_for_inner(platform::LogicalSize inner, unsigned dpi) const {
  RECT r{0, 0, std::max(1, to_physical(inner.width, dpi)), std::max(1, to_physical(inner.height, dpi))};
  if (def_.decorations) {
    const WindowStyles s = window_styles(def_);
    AdjustWindowRectExForDpi(&r, s.style, FALSE, s.ex_style, dpi);
  }
  return SIZE{r.right - r.left, r.bottom - r.top};
}

std::expected<std::shared_ptr<HostWindow>, std::string> HostWindow::create(const platform::WindowDefinition& def,
                                                                           WindowOwner& owner) {
  if (!register_class()) return std::unexpected(last_error_text("RegisterClassExW"));
  std::shared_ptr<HostWindow> w(new HostWindow(def, owner));
  const WindowStyles s = window_styles(def);

  // The monitor it opens on gives the DPI of its first size.
  HMONITOR monitor = def.position ? MonitorFromPoint(POINT{def.position->x, def.position->y}, MONITOR_DEFAULTTOPRIMARY)
                                  : MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  const unsigned dpi = monitor_dpi(monitor);
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  GetMonitorInfoW(monitor, &info);
  // Never larger than the work area it opens on: on a small screen at a
  // high scale its title bar and buttons stay reachable.
  const SIZE outer = fit_to_work_area(w->outer_for_inner(def.inner_size, dpi), info.rcWork);
  int x = info.rcWork.left, y = info.rcWork.top;
  if (def.position) {
    x = def.position->x;
    y = def.position->y;
  } else if (def.centered) {
    x = info.rcWork.left + ((info.rcWork.right - info.rcWork.left) - outer.cx) / 2;
    y = info.rcWork.top + ((info.rcWork.bottom - info.rcWork.top) - outer.cy) / 2;
  } else if (def.decorations) {
    x = y = CW_USEDEFAULT;
  }

  const std::wstring title = to_wide(def.title);
  HWND hwnd = CreateWindowExW(s.ex_style, kClass, title.c_str(), s.style, x, y, outer.cx, outer.cy, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  if (!hwnd) return std::unexpected(last_error_text("CreateWindowExW"));
  w->hwnd_ = hwnd;
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(w.get()));
  SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&HostWindow::procedure));
  // The frame is recomputed now that our procedure answers WM_NCCALCSIZE.
  SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);

  // Created on another monitor than asked (or its DPI differs): size again.
  if (const unsigned actual = window_dpi(hwnd); actual != dpi) {
    const SIZE again = fit_to_work_area(w->outer_for_inner(def.inner_size, actual), info.rcWork);
    SetWindowPos(hwnd, nullptr, 0, 0, again.cx, again.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  } else if (!def.decorations) {
    SetWindowPos(hwnd, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  if (!def.closable) {
    if (HMENU menu = GetSystemMenu(hwnd, FALSE)) EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
  }
  if (def.background) {
    w->background_ = CreateSolidBrush(RGB(def.background->r, def.background->g, def.background->b));
  }
  if (def.transparent) {
    const MARGINS all{-1, -1, -1, -1};
    DwmExtendFrameIntoClientArea(hwnd, &all);
  } else {
    w->apply_shadow();
  }
  if (def.visible) {
    ShowWindow(hwnd, def.focused ? SW_SHOW : SW_SHOWNOACTIVATE);
    if (def.focused) SetForegroundWindow(hwnd);
  }
  return w;
}

void HostWindow::apply_shadow() {
  // A decorated window always has the system's shadow; an undecorated one
  // gets it from a one-pixel frame extended into the client area.
  if (!hwnd_ || def_.decorations || def_.transparent) return;
  const MARGINS m = shadow_ ? MARGINS{1, 1, 1, 1} : MARGINS{0, 0, 0, 0};
  DwmExtendFrameIntoClientArea(hwnd_, &m);
}

void HostWindow::attach(std::unique_ptr<WebView> view) {
  view_ = std::move(view);
  fit_view();
  view_->set_visible(IsWindowVisible(hwnd_) && !IsIconic(hwnd_));
  if (holds_keyboard(hwnd_)) view_->focus();  // focused before the page came, or a page made again
}

void HostWindow::fit_view() {
  if (!view_ || !hwnd_) return;
  RECT r{};
  GetClientRect(hwnd_, &r);
  // The page leaves a frameless window's sizing band free, so that the
  // window itself hears the pointer there.
  if (has_sizing_band()) InflateRect(&r, -sizing_band(), -sizing_band());
  view_->set_bounds(r);
}

LRESULT CALLBACK HostWindow::procedure(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = reinterpret_cast<HostWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
  return self->handle(msg, wp, lp);
}

LRESULT HostWindow::handle(UINT msg, WPARAM wp, LPARAM lp) {
  HWND hwnd = hwnd_;
  switch (msg) {
    case WM_NCCALCSIZE:
      if (!def_.decorations && wp) return 0;  // the client area is the whole window
      break;
    case WM_NCHITTEST:
      if (!def_.decorations) return hit_test(POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
      break;
    case WM_MOUSEACTIVATE:
      // Also for a click in the page's own window, which asks its parent.
      if (never_activated(def_)) return MA_NOACTIVATE;
      break;
    case WM_GETMINMAXINFO: {
      auto* mm = reinterpret_cast<MINMAXINFO*>(lp);
      const unsigned dpi = window_dpi(hwnd);
      MONITORINFO info{};
      info.cbSize = sizeof(info);
      const bool has_monitor = GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &info) != FALSE;
      if (def_.min_inner_size) {
        // Never above the work area: at a high scale on a small screen the
        // minimum would grow the window back past the task bar and the
        // screen's edge (the page lays out below its minimum).
        SIZE s = outer_for_inner(*def_.min_inner_size, dpi);
        if (has_monitor) s = fit_to_work_area(s, info.rcWork);
        mm->ptMinTrackSize = POINT{s.cx, s.cy};
      }
      if (def_.max_inner_size) {
        const SIZE s = outer_for_inner(*def_.max_inner_size, dpi);
        mm->ptMaxTrackSize = POINT{s.cx, s.cy};
      }
      if (!def_.decorations) {
        // Maximized, a frameless window covers its monitor's work area
        // exactly: no frame overhangs the screen, the task bar stays.
        if (has_monitor) {
          const RECT area = maximized_area(info.rcWork, info.rcMonitor, auto_hide_edges(info.rcMonitor));
          mm->ptMaxPosition = POINT{area.left - info.rcMonitor.left, area.top - info.rcMonitor.top};
          mm->ptMaxSize = POINT{area.right - area.left, area.bottom - area.top};
        }
      }
      return 0;
    }
    case WM_WINDOWPOSCHANGING: {
      // Maximized, a frameless window takes the work area of the monitor it
      // is on, whatever size the system made of ptMaxSize for a monitor
      // larger than the primary one.
      auto* pos = reinterpret_cast<WINDOWPOS*>(lp);
      if (!def_.decorations && IsZoomed(hwnd) && !(pos->flags & SWP_NOSIZE)) {
        const RECT proposed{pos->x, pos->y, pos->x + pos->cx, pos->y + pos->cy};
        MONITORINFO info{};
        info.cbSize = sizeof(info);
        if (GetMonitorInfoW(MonitorFromRect(&proposed, MONITOR_DEFAULTTONEAREST), &info)) {
          const RECT area = maximized_area(info.rcWork, info.rcMonitor, auto_hide_edges(info.rcMonitor));
          pos->x = area.left;
          pos->y = area.top;
          pos->cx = area.right - area.left;
          pos->cy = area.bottom - area.top;
          pos->flags &= ~static_cast<UINT>(SWP_NOMOVE);
        }
      }
      break;
    }
    case WM_ERASEBKGND:
      if (background_) {
        RECT r{};
        GetClientRect(hwnd, &r);
        FillRect(reinterpret_cast<HDC>(wp), &r, background_);
        return 1;
      }
      if (def_.transparent) return 1;
      break;
    case WM_DPICHANGED: {
      const auto* r = reinterpret_cast<const RECT*>(lp);
      SetWindowPos(hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE: {
      fit_view();
      // A minimized or hidden page stops rendering and its timers slow down.
      if (view_) view_->set_visible(wp != SIZE_MINIMIZED && IsWindowVisible(hwnd));
      platform::WindowEvent e(platform::WindowEvent::Kind::Resized);
      owner_.on_window_event(*this, e);
      return 0;
    }
    case WM_SHOWWINDOW:
      if (view_) view_->set_visible(wp != FALSE && !IsIconic(hwnd));
      break;
    case WM_SETFOCUS:
      // The keyboard goes on into the page, so Tab walks it without a click.
      if (view_) view_->focus();
      return 0;
    case WM_MOVE: {
      if (view_) view_->parent_moved();
      platform::WindowEvent e(platform::WindowEvent::Kind::Moved);
      owner_.on_window_event(*this, e);
      return 0;
    }
    case WM_ACTIVATE: {
      platform::WindowEvent e(LOWORD(wp) == WA_INACTIVE ? platform::WindowEvent::Kind::Unfocused
                                                        : platform::WindowEvent::Kind::Focused);
      owner_.on_window_event(*this, e);
      break;
    }
    case WM_CLOSE: {
      platform::WindowEvent e(platform::WindowEvent::Kind::CloseRequested);
      owner_.on_window_event(*this, e);
      if (!e.close_prevented() && hwnd_) DestroyWindow(hwnd_);
      return 0;
    }
    case WM_ENDSESSION:
      if (wp) owner_.on_session_ending();
      return 0;
    case WM_DESTROY: {
      view_.reset();
      platform::WindowEvent e(platform::WindowEvent::Kind::Destroyed);
      owner_.on_window_event(*this, e);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      hwnd_ = nullptr;
      owner_.on_window_gone(*this);
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

platform::ShellResult HostWindow::show() {
  if (!alive()) return gone();
  // A window that is not focused on creation (a toast, a widget) never
  // takes the keyboard from the window the user types in.
  if (std::exchange(maximize_on_show_, false)) {
    ShowWindow(hwnd_, def_.focused ? SW_SHOWMAXIMIZED : SW_SHOWNOACTIVATE);
    if (!def_.focused) ShowWindow(hwnd_, SW_MAXIMIZE);
  } else if (def_.focused) {
    ShowWindow(hwnd_, SW_SHOW);
  } else if (!IsWindowVisible(hwnd_)) {
    ShowWindow(hwnd_, SW_SHOWNOACTIVATE);
  }
  return {};
}

platform::ShellResult HostWindow::maximize() {
  if (!alive()) return gone();
  // Hidden, it stays hidden and shows maximized.
  if (!IsWindowVisible(hwnd_)) {
    maximize_on_show_ = true;
    return {};
  }
  ShowWindow(hwnd_, SW_MAXIMIZE);
  return {};
}

platform::ShellResult HostWindow::unmaximize() {
  if (!alive()) return gone();
  maximize_on_show_ = false;
  if (IsZoomed(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
  return {};
}

platform::ShellResult HostWindow::hide() {
  if (!alive()) return gone();
  ShowWindow(hwnd_, SW_HIDE);
  return {};
}

platform::ShellResult HostWindow::unminimize() {
  if (!alive()) return gone();
  if (IsIconic(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
  return {};
}

platform::ShellResult HostWindow::set_focus() {
  if (!alive()) return gone();
  if (!IsWindowVisible(hwnd_)) ShowWindow(hwnd_, std::exchange(maximize_on_show_, false) ? SW_SHOWMAXIMIZED : SW_SHOW);
  SetForegroundWindow(hwnd_);
  SetFocus(hwnd_);
  if (view_) view_->focus();  // had the focus already: no WM_SETFOCUS
  return {};
}

platform::ShellResult HostWindow::close() {
  if (!alive()) return gone();
  SendMessageW(hwnd_, WM_CLOSE, 0, 0);
  return {};
}

platform::ShellResult HostWindow::set_size(platform::LogicalSize size) {
  if (!alive()) return gone();
  const SIZE outer = outer_for_inner(size, window_dpi(hwnd_));
  if (!SetWindowPos(hwnd_, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE)) {
    return std::unexpected(last_error_text("SetWindowPos"));
  }
  return {};
}

platform::ShellResult HostWindow::set_position(platform::PhysicalPosition p) {
  if (!alive()) return gone();
  if (!SetWindowPos(hwnd_, nullptr, p.x, p.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE)) {
    return std::unexpected(last_error_text("SetWindowPos"));
  }
  return {};
}

platform::ShellResult HostWindow::set_shadow(bool on) {
  if (!alive()) return gone();
  shadow_ = on;
  apply_shadow();
  return {};
}

platform::ShellResult HostWindow::set_always_on_top(bool on) {
  if (!alive()) return gone();
  if (!SetWindowPos(hwnd_, on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE)) {
    return std::unexpected(last_error_text("SetWindowPos"));
  }
  return {};
}

platform::ShellResult HostWindow::set_ignore_cursor_events(bool ignore) {
  if (!alive()) return gone();
  LONG_PTR ex = GetWindowLongPtrW(hwnd_, GWL_EXSTYLE);
  if (ignore) {
    ex |= WS_EX_LAYERED | WS_EX_TRANSPARENT;
  } else {
    ex &= ~static_cast<LONG_PTR>(WS_EX_LAYERED | WS_EX_TRANSPARENT);
  }
  SetWindowLongPtrW(hwnd_, GWL_EXSTYLE, ex);
  if (ignore) SetLayeredWindowAttributes(hwnd_, 0, 255, LWA_ALPHA);
  return {};
}

platform::ShellResult HostWindow::set_icon(const platform::Icon& icon) {
  if (!alive()) return gone();
  HICON h = icon_from_rgba(icon);
  if (!h) return std::unexpected(std::string("icon: not a complete RGBA image"));
  SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(h));
  SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(h));
  if (icon_) DestroyIcon(icon_);
  icon_ = h;
  return {};
}

std::expected<bool, std::string> HostWindow::is_visible() {
  if (!alive()) return std::unexpected(gone().error());
  return IsWindowVisible(hwnd_) != FALSE;
}

std::expected<platform::PhysicalPosition, std::string> HostWindow::outer_position() {
  if (!alive()) return std::unexpected(gone().error());
  RECT r{};
  GetWindowRect(hwnd_, &r);
  return platform::PhysicalPosition{r.left, r.top};
}

std::expected<platform::PhysicalSize, std::string> HostWindow::inner_size() {
  if (!alive()) return std::unexpected(gone().error());
  RECT r{};
  GetClientRect(hwnd_, &r);
  return platform::PhysicalSize{static_cast<std::uint32_t>(std::max<LONG>(0, r.right - r.left)),
                                static_cast<std::uint32_t>(std::max<LONG>(0, r.bottom - r.top))};
}

std::expected<double, std::string> HostWindow::scale_factor() {
  if (!alive()) return std::unexpected(gone().error());
  return window_dpi(hwnd_) / 96.0;
}

std::expected<std::optional<platform::Monitor>, std::string> HostWindow::current_monitor() {
  if (!alive()) return std::unexpected(gone().error());
  return monitor_of(hwnd_);
}

platform::ShellResult HostWindow::start_dragging() {
  if (!alive()) return gone();
  // The system's move loop runs inside this call and returns when the
  // button is released; released already (a short click), there is no
  // move. Either way the page hears that the move is over.
  const bool pressed = (GetAsyncKeyState(GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON) & 0x8000) != 0;
  if (pressed) {
    ReleaseCapture();
    SendMessageW(hwnd_, WM_NCLBUTTONDOWN, HTCAPTION, 0);
  }
  if (alive()) owner_.on_move_ended(*this);
  return {};
}

bool HostWindow::has_sizing_band() const {
  return hwnd_ && !def_.decorations && def_.resizable && !IsZoomed(hwnd_) && !IsIconic(hwnd_);
}

int HostWindow::sizing_band() const {
  return std::max(1, to_physical(kSizingBand, window_dpi(hwnd_)));
}

LRESULT HostWindow::hit_test(POINT screen) const {
  RECT r{};
  GetWindowRect(hwnd_, &r);
  if (!PtInRect(&r, screen)) return HTNOWHERE;
  if (!has_sizing_band()) return HTCLIENT;
  const int band = sizing_band();
  const bool left = screen.x < r.left + band, right = screen.x >= r.right - band;
  const bool top = screen.y < r.top + band, bottom = screen.y >= r.bottom - band;
  if (top && left) return HTTOPLEFT;
  if (top && right) return HTTOPRIGHT;
  if (bottom && left) return HTBOTTOMLEFT;
  if (bottom && right) return HTBOTTOMRIGHT;
  if (left) return HTLEFT;
  if (right) return HTRIGHT;
  if (top) return HTTOP;
  if (bottom) return HTBOTTOM;
  return HTCLIENT;
}

}  // namespace pelvorn::shell::win
