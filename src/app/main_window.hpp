#pragma once
// The main window's close handling, showing it again, the tray icon and the
// process-wide update gate.

#include <atomic>
#include <optional>

#include "platform/shell.hpp"

namespace pelvorn::app {

// While true, closing the main window ends the program instead of hiding it.
std::atomic<bool>& update_gate();

// Close request of "main": prevented; exits with 0 while the update gate is
// set, else hides the window. Other events keep the shell's default.
void on_window_event(platform::App& app, platform::Window& window, platform::WindowEvent& event);

// Un-minimizes, shows and focuses "main" (errors ignored).
void show_main_window(platform::App& app);

// The tray icon "pelvorn-tray" with its menu.
platform::ShellResult build_tray(platform::App& app, const std::optional<platform::Icon>& icon);
void on_tray_menu_event(platform::App& app, const std::string& item_id);
void on_tray_icon_event(platform::App& app, const platform::TrayIconEvent& event);

}  // namespace pelvorn::app
