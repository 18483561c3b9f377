#pragma once
// The setup hook of `pelvorn`: runs once on the main thread after the shell
// created the main window and before the first invoke is delivered.

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/startup_services.hpp"
#include "desktop/main_window_visibility.hpp"
#include "platform/shell.hpp"
#include "platform/thread.hpp"
#include "records/alerts.hpp"
#include "storage/storage.hpp"

namespace pelvorn::app {

// Prints one line (without its line break) to standard error.
using LinePrinter = std::function<void(std::string_view line)>;
// Starts a detached thread with the name and body; false when it cannot.
using ThreadStarter = std::function<bool(std::string_view name, std::function<void()> body)>;

void print_to_stderr(std::string_view line);

struct SetupInputs {
  std::vector<std::string> args;  // the program path first
  std::optional<platform::Icon> default_icon;
  std::shared_ptr<StartupServices> services;
  LinePrinter print = print_to_stderr;
  ThreadStarter start_thread = platform::spawn_detached_thread;
};

// The alert that tells the user another program deleted, replaced or cut
// short the store file while the program ran (the store's error as its
// detail).
SecurityAlert store_file_fault_alert(const storage::StorageError& error, std::int64_t now_ms);
// Has the store tell its file's fault once: printed, and the alert shown
// as the notification gate shows new alerts.
void report_store_file_faults(const platform::AppHandle& app, const storage::StorageHandle& db,
                              const LinePrinter& print);

// True when an argument, the program path included, is exactly "--tray" or
// "--autostart".
bool started_in_tray(std::span<const std::string> args);

using desktop::get_main_window;
using desktop::hide_main_window;

// Follows the store's error when the database cannot be opened: the line
// that names the database file.
inline constexpr std::string_view kDatabaseLinePrefix = "Pelvorn: database: ";
inline constexpr std::string_view kEmptyDatabaseError =
    "io error: the database file is empty (0 bytes); it is left as it is and not taken for a new store";

// The start-up sequence. A failure carries the failing step's text; the
// shell stops the process with it. A store that cannot be opened gives its
// error, a line break and the database line.
platform::ShellResult setup_app(const platform::AppHandle& app, const SetupInputs& in);

}  // namespace pelvorn::app
