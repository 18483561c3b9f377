#pragma once
// The main window's close handling and showing it again, the tray icon with
// its menu, and the two regular ends of the program.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/main_window_visibility.hpp"
#include "shell/shell.hpp"
#include "records/firewall.hpp"
#include "storage/storage.hpp"

namespace pelvorn::app {

using desktop::show_main_window;
using desktop::WidgetSync;
// Leaves the firewall's lockdown mode (allowing everything again) and syncs;
// `done` is told the sync result, or the error text of the refusal or the
// failure: at once on a refusal, else from wherever the sync ran.
using LockdownDone = std::function<void(std::expected<FirewallSyncResult, std::string>)>;
using LockdownExit = std::function<void(storage::StorageHandle store, LockdownDone done)>;

// What the tray reaches of the modules around it.
struct TrayActions {
  WidgetSync sync_widget_windows;
  LockdownExit exit_lockdown;
  std::function<void(std::string_view line)> print;
};

// Close request of "main": prevented; exits with 0 while the update gate
// (commands::update_gate) is set, else hides the window. Close request of the
// toast overlay: prevented, the overlay hidden. Other events keep the shell's
// default.
void on_window_event(platform::App& app, platform::Window& window, platform::WindowEvent& event);

// The tray icon "pelvorn-tray": a left click shows the main window, a right
// click opens the menu.
platform::ShellResult build_tray(platform::App& app, const std::optional<platform::Icon>& icon, TrayActions actions);
void on_tray_menu_event(platform::App& app, const TrayActions& actions, std::string_view item_id);
void on_tray_icon_event(platform::App& app, const TrayActions& actions, const platform::TrayIconEvent& event);
// "Exit lockdown (Allow all)": the lockdown exit and its sync, then the main
// window shown. On the command thread when it is registered (the window is
// then shown through the main thread's queue).
void exit_lockdown_from_tray(platform::App& app, const TrayActions& actions);

}  // namespace pelvorn::app
