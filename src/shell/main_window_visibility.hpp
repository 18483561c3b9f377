#pragma once
// Showing and hiding the main window "main", from the tray, the lockdown
// exit and a click on a toast alike. Main thread only.

#include <functional>

#include "shell/shell.hpp"
#include "storage/storage.hpp"

namespace pelvorn::desktop {

inline constexpr std::string_view kMainLabel = "main";

// Re-applies the desktop widget windows to their stored flags.
using WidgetSync = std::function<platform::ShellResult(platform::App& app, storage::Storage& store)>;

platform::WindowHandle get_main_window(platform::App& app);
// Hides "main" when it exists; errors are ignored.
void hide_main_window(platform::App& app);
// Un-minimizes, shows and focuses "main" (errors ignored), then, once the
// store is registered as "db", re-applies the widget windows (their error is
// dropped).
void show_main_window(platform::App& app, const WidgetSync& sync_widget_windows);

}  // namespace pelvorn::desktop
