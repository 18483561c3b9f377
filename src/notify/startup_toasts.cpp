/*
 * Waits, gathers the asks due among the stored connections, passes them through the notification
 * gate, then posts a widget sync to the main thread. The waiting, clock and error output come in
 * as functions, so the thread's body names no system call itself.
 */
#include "notify/startup_toasts.hpp"

#include <cstdio>
#include <string>
#include <thread>

#include "asks/ask_evaluation.hpp"
#include "core/wall_clock.hpp"
#include "notify/gate.hpp"
#include "storage/snapshot.hpp"

namespace pelvorn::notify {

StartupToasts StartupToasts::system(desktop::WidgetSync sync_widget_windows) {
  StartupToasts s;
  s.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  s.sync_widget_windows = std::move(sync_widget_windows);
  // Written by length, since a string_view need not end in a null.
  s.print_error = [](std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
  };
  s.clock = wall_clock_ms;
  return s;
}

void startup_toasts_thread(const platform::AppHandle& app, const storage::StorageHandle& store,
                           const StartupToasts& services) {
  services.sleep(kStartupToastsDelay);
  if (auto records = storage::load_connections(*store, kStartupConnectionLimit)) {
    if (auto asks = asks::collect_pending_asks(*store, *records, services.clock)) {
      notify_pending_asks(app, *store, *asks, services.later);
    }
  }
  // Posted even when loading or evaluating failed. The functions are copied because the task may
  // outlive `services`.
  app->post([app, sync = services.sync_widget_windows, print = services.print_error] {
    if (!sync) return;
    if (auto r = sync(*app); !r) print("Pelvorn: startup widget reapply: " + r.error());
  });
}

}  // namespace pelvorn::notify
