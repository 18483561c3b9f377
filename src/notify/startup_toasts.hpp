#pragma once
// The thread "pelvorn-startup-toasts": 2.5 s after start it offers the asks
// that are due among the stored connections as toasts, then re-applies the
// desktop widget windows once more on the main thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#include "shell/main_window_visibility.hpp"
#include "notify/overlay.hpp"
#include "shell/shell.hpp"
#include "storage/storage.hpp"

namespace pelvorn::notify {

inline constexpr std::string_view kStartupToastsThreadName = "pelvorn-startup-toasts";
inline constexpr std::chrono::milliseconds kStartupToastsDelay{2500};
inline constexpr std::int64_t kStartupConnectionLimit = 5000;

struct StartupToasts {
  std::function<void(std::chrono::milliseconds)> sleep;
  desktop::WidgetSync sync_widget_windows;
  // One line, without its line break, to standard error.
  std::function<void(std::string_view)> print_error;
  // Milliseconds since the Unix epoch, stamped on new asks.
  std::function<std::int64_t()> clock;
  DelayedRun later = run_later_on_thread;

  // The system's sleep, clock and standard error with the given widget sync.
  static StartupToasts system(desktop::WidgetSync sync_widget_windows);
};

// The thread's body. Store and evaluation errors are dropped; only a failed
// widget re-application is reported.
void startup_toasts_thread(const platform::AppHandle& app, const storage::StorageHandle& store,
                           const StartupToasts& services);

}  // namespace pelvorn::notify
