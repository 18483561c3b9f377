#include "shell/windows/tray_icon.hpp"

#include <shellapi.h>
#include <windowsx.h>

#include "shell/windows/wide.hpp"
#include "shell/windows/window_host.hpp"

namespace pelvorn::shell::win {

namespace {

constexpr wchar_t kClass[] = L"PelvornTray";
constexpr UINT kIconId = 1;
constexpr UINT_PTR kLeaveTimer = 1;
constexpr UINT kLeaveCheckMs = 250;
constexpr UINT_PTR kAddTimer = 2;
constexpr UINT kAddRetryMs = 2000;

using Kind = platform::TrayIconEvent::Kind;
using Button = platform::TrayIconEvent::Button;
using State = platform::TrayIconEvent::State;

NOTIFYICONDATAW icon_data(HWND window) {
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof(d);
  d.hWnd = window;
  d.uID = kIconId;
  return d;
}

}  // namespace

TrayIcon::Reaction TrayIcon::react(UINT message, bool menu_on_left_click, bool anchored) {
  auto ev = [](Kind k, Button b, State s) { return platform::TrayIconEvent{k, b, s}; };
  switch (message) {
    case WM_LBUTTONDOWN: return {ev(Kind::Click, Button::Left, State::Down), false};
    case WM_LBUTTONUP: return {ev(Kind::Click, Button::Left, State::Up), menu_on_left_click};
    case WM_RBUTTONDOWN: return {ev(Kind::Click, Button::Right, State::Down), false};
    case WM_RBUTTONUP: return {ev(Kind::Click, Button::Right, State::Up), !anchored};
    case WM_CONTEXTMENU: return {std::nullopt, anchored};
    // The keyboard's choice of the icon is its left click.
    case NIN_KEYSELECT:
      if (!anchored) return {};
      return {ev(Kind::Click, Button::Left, State::Up), menu_on_left_click};
    case WM_MBUTTONDOWN: return {ev(Kind::Click, Button::Middle, State::Down), false};
    case WM_MBUTTONUP: return {ev(Kind::Click, Button::Middle, State::Up), false};
    case WM_LBUTTONDBLCLK: return {ev(Kind::DoubleClick, Button::Left, State::Up), false};
    case WM_RBUTTONDBLCLK: return {ev(Kind::DoubleClick, Button::Right, State::Up), false};
    case WM_MBUTTONDBLCLK: return {ev(Kind::DoubleClick, Button::Middle, State::Up), false};
    case WM_MOUSEMOVE: return {ev(Kind::Move, Button::Left, State::Up), false};
    default: return {};
  }
}

std::expected<std::unique_ptr<TrayIcon>, std::string> TrayIcon::create(platform::TrayDefinition def,
                                                                       HICON fallback_icon) {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &TrayIcon::procedure;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kClass;
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  if (!registered) return std::unexpected(std::string("tray: cannot register the window class"));

  std::unique_ptr<TrayIcon> tray(new TrayIcon(std::move(def)));
  if (tray->def_.icon) {
    tray->icon_ = make_icon(*tray->def_.icon);
    if (!tray->icon_) return std::unexpected(std::string("tray: the icon is not a complete RGBA image"));
    tray->own_icon_ = true;
  } else {
    tray->icon_ = fallback_icon ? fallback_icon : LoadIconW(nullptr, IDI_APPLICATION);
  }

  tray->menu_ = CreatePopupMenu();
  if (!tray->menu_) return std::unexpected(std::string("tray: cannot create the menu"));
  UINT command = kFirstCommand;
  for (const auto& item : tray->def_.menu) {
    const std::wstring label = to_wide(item.label);
    const UINT flags = MF_STRING | (item.enabled ? MF_ENABLED : MF_GRAYED);
    if (!AppendMenuW(tray->menu_, flags, command++, label.c_str())) {
      return std::unexpected("tray: cannot add the menu item " + item.id);
    }
  }

  // A top-level hidden window: message-only windows get no broadcasts, and
  // "TaskbarCreated" is one.
  tray->window_ = CreateWindowExW(0, kClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, GetModuleHandleW(nullptr),
                                  nullptr);
  if (!tray->window_) return std::unexpected(std::string("tray: cannot create the tray window"));
  SetWindowLongPtrW(tray->window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(tray.get()));
  tray->taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
  // Run elevated, the window would not hear Explorer's broadcast (it comes
  // from a lower integrity level) without being let through.
  if (tray->taskbar_created_ != 0) {
    ChangeWindowMessageFilterEx(tray->window_, tray->taskbar_created_, MSGFLT_ALLOW, nullptr);
  }
  // At log-on the task bar may not take the icon yet: it is tried again
  // until it does (or comes with the "TaskbarCreated" broadcast).
  if (!tray->add()) SetTimer(tray->window_, kAddTimer, kAddRetryMs, nullptr);
  return tray;
}

TrayIcon::~TrayIcon() {
  if (window_) {
    NOTIFYICONDATAW d = icon_data(window_);
    Shell_NotifyIconW(NIM_DELETE, &d);
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }
  if (menu_) DestroyMenu(menu_);
  if (own_icon_ && icon_) DestroyIcon(icon_);
}

bool TrayIcon::add() {
  NOTIFYICONDATAW d = icon_data(window_);
  // Shown already (a retry that crossed the broadcast): nothing to add.
  if (Shell_NotifyIconW(NIM_MODIFY, &d)) return true;
  d.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  d.uCallbackMessage = kCallbackMessage;
  d.hIcon = icon_;
  const std::wstring tip = to_wide(def_.tooltip);
  lstrcpynW(d.szTip, tip.c_str(), static_cast<int>(std::size(d.szTip)));
  if (!Shell_NotifyIconW(NIM_ADD, &d)) return false;
  // Version 4: the keyboard reaches the icon as such, and every message
  // says where the icon is, so a menu opened by keyboard opens there.
  d.uVersion = NOTIFYICON_VERSION_4;
  anchored_ = Shell_NotifyIconW(NIM_SETVERSION, &d) != FALSE;
  return true;
}

void TrayIcon::open_menu(POINT at) {
  // The menu closes when the user clicks elsewhere only if our window is
  // in the foreground.
  SetForegroundWindow(window_);
  TrackPopupMenuEx(menu_, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, at.x, at.y, window_, nullptr);
  PostMessageW(window_, WM_NULL, 0, 0);
}

LRESULT CALLBACK TrayIcon::procedure(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = reinterpret_cast<TrayIcon*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
  return self->handle(msg, wp, lp);
}

LRESULT TrayIcon::handle(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == taskbar_created_ && taskbar_created_ != 0) {
    if (add()) KillTimer(window_, kAddTimer);
    return 0;
  }
  switch (msg) {
    case kCallbackMessage: {
      const UINT mouse = LOWORD(lp);
      const Reaction r = react(mouse, def_.menu_on_left_click, anchored_);
      if (mouse == WM_MOUSEMOVE) {
        if (!inside_) {
          inside_ = true;
          if (def_.on_icon_event) def_.on_icon_event({Kind::Enter, Button::Left, State::Up});
        }
        moved_since_check_ = true;
        SetTimer(window_, kLeaveTimer, kLeaveCheckMs, nullptr);
      }
      if (r.event && def_.on_icon_event) def_.on_icon_event(*r.event);
      if (r.open_menu && !def_.menu.empty()) {
        // Version 4 gives the anchor (the pointer for a click, the icon for
        // a key); before it only the pointer is known.
        POINT at{GET_X_LPARAM(wp), GET_Y_LPARAM(wp)};
        if (!anchored_) GetCursorPos(&at);
        open_menu(at);
      }
      return 0;
    }
    case WM_TIMER:
      if (wp == kAddTimer) {
        if (add()) KillTimer(window_, kAddTimer);
        return 0;
      }
      if (wp == kLeaveTimer) {
        // The icon sends no message when the pointer leaves it: a check
        // without a move since the last one means it left.
        if (!moved_since_check_) {
          KillTimer(window_, kLeaveTimer);
          inside_ = false;
          if (def_.on_icon_event) def_.on_icon_event({Kind::Leave, Button::Left, State::Up});
        }
        moved_since_check_ = false;
        return 0;
      }
      break;
    case WM_COMMAND: {
      const UINT id = LOWORD(wp);
      if (id >= kFirstCommand && id < kFirstCommand + def_.menu.size()) {
        if (def_.on_menu_event) def_.on_menu_event(def_.menu[id - kFirstCommand].id);
        return 0;
      }
      break;
    }
    default:
      break;
  }
  return DefWindowProcW(window_, msg, wp, lp);
}

}  // namespace pelvorn::shell::win
