#pragma once
// The notification-area icon: Shell_NotifyIconW with the icon, the tooltip
// and the menu of a TrayDefinition. It lives on a hidden window of its own
// that takes the icon's callback messages and Explorer's "TaskbarCreated"
// broadcast (the icon is added again when Explorer restarts), and it is
// removed when the object goes.

#include <windows.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace pelvorn::shell::win {

class TrayIcon {
 public:
  static std::expected<std::unique_ptr<TrayIcon>, std::string> create(platform::TrayDefinition def,
                                                                       HICON fallback_icon);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  HWND window() const { return window_; }
  HMENU menu() const { return menu_; }
  const platform::TrayDefinition& definition() const { return def_; }
  // The message the icon sends its window, and the menu command of item i.
  static constexpr UINT kCallbackMessage = WM_APP + 2;
  static constexpr UINT kFirstCommand = 1000;

  // What a callback message means for the program: the icon event, and
  // whether the menu opens. `anchored`: the icon speaks version 4, which
  // sends WM_CONTEXTMENU (after a right click, or Shift+F10 and the menu key
  // on the focused icon) and NIN_KEYSELECT (Enter or space on it), with the
  // icon's anchor point; without it the menu opens on the right button's
  // release.
  struct Reaction {
    std::optional<platform::TrayIconEvent> event;
    bool open_menu = false;
  };
  static Reaction react(UINT message, bool menu_on_left_click, bool anchored = true);

 private:
  explicit TrayIcon(platform::TrayDefinition def) : def_(std::move(def)) {}
  static LRESULT CALLBACK procedure(HWND, UINT, WPARAM, LPARAM);
  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
  bool add();
  void open_menu(POINT at);

  platform::TrayDefinition def_;
  HWND window_ = nullptr;
  HMENU menu_ = nullptr;
  HICON icon_ = nullptr;
  bool own_icon_ = false;
  bool inside_ = false;  // the pointer is over the icon
  bool moved_since_check_ = false;
  UINT taskbar_created_ = 0;
  bool anchored_ = false;  // version 4 in effect: messages carry the anchor point
};

}  // namespace pelvorn::shell::win
