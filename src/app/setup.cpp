#include "app/setup.hpp"

#include <cstdio>

#include "core/visible_text.hpp"
#include "core/wall_clock.hpp"
#include "notify/gate.hpp"
#include "notify/startup_toasts.hpp"
#include "platform/paths.hpp"
#include "platform/thread.hpp"

namespace pelvorn::app {

void print_to_stderr(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

bool started_in_tray(std::span<const std::string> args) {
  for (const auto& a : args) {
    if (a == "--tray" || a == "--autostart") return true;
  }
  return false;
}

SecurityAlert store_file_fault_alert(const storage::StorageError& error, std::int64_t now_ms) {
  SecurityAlert a;
  a.id = "store:" + std::to_string(now_ms);
  a.timestamp = now_ms;
  a.category = AlertCategory::security;
  a.severity = AlertSeverity::critical;
  a.title = "The store file was changed by another program";
  a.detail = text::visible(storage::format_storage_error(error));  // it names the store's path
  return a;
}

void report_store_file_faults(const platform::AppHandle& app, const storage::StorageHandle& db,
                              const LinePrinter& print) {
  // Told once, on the thread whose write found it. Nothing of it can be
  // stored: the alert is shown (as a toast and on the pages) and printed.
  db->on_file_fault([app, weak = std::weak_ptr<storage::Storage>(db), print](const storage::StorageError& e) {
    print("Pelvorn: " + storage::format_storage_error(e));
    if (const auto store = weak.lock()) {
      notify::notify_security_alert(app, *store, {store_file_fault_alert(e, wall_clock_ms())});
    }
  });
}

platform::ShellResult setup_app(const platform::AppHandle& app, const SetupInputs& in) {
  const std::shared_ptr<StartupServices> owner = in.services;
  StartupServices& services = *owner;
  auto fail = [](std::string text) -> platform::ShellResult { return std::unexpected(std::move(text)); };

  // 1-2: the store in the application data folder.
  auto dir = app->app_data_dir();
  if (!dir) return fail("app data dir: " + dir.error());
  const std::filesystem::path db_path = *dir / "pelvorn.db";
  // The store's error does not name the file; its own line does, so that a
  // user knows what to move away.
  const auto refuse_store = [&](std::string error) {
    return fail(std::move(error) + "\n" + std::string(kDatabaseLinePrefix) + platform::path_text(db_path));
  };
  // SQLite would take an empty file for a new store and write the defaults
  // into it: the rules and the lockdown would be gone without a word, and
  // the next sync would remove them from the firewall. The program never
  // leaves its store empty, so such a file is refused and left as it is.
  if (std::error_code ec; std::filesystem::is_regular_file(db_path, ec) && std::filesystem::file_size(db_path, ec) == 0 &&
                          !ec) {
    return refuse_store(std::string(kEmptyDatabaseError));
  }
  auto opened = storage::open_database(db_path);
  if (!opened) return refuse_store(storage::format_storage_error(opened.error()));
  // 3: the shared handle every holder keeps a reference of.
  const storage::StorageHandle db = std::move(*opened);
  report_store_file_faults(app, db, in.print);

  services.register_signature_store(db);  // 4
  services.refresh_run_entry();           // 5

  if (auto r = services.load_initial_connections(*db); !r) return fail(r.error());  // 6
  if (auto r = services.reconcile_autostart(*db); !r) return fail(r.error());       // 7
  if (auto r = services.create_notification_window(*app); !r) return fail(r.error());  // 8
  if (auto r = services.restore_widgets_early(*app, *db); !r) return fail(r.error());  // 9
  if (auto r = services.sync_widget_windows(*app, *db); !r) {                          // 10
    in.print("Pelvorn: widget restore (early): " + r.error());
  }

  if (started_in_tray(in.args)) {  // 11
    hide_main_window(*app);
    in.print("Pelvorn: started in tray (background monitoring)");
  }

  services.spawn_connection_monitor(app, db);                  // 12
  in.print("Pelvorn: traffic sampler started (3s interval)");  // 13
  auto sampler = services.spawn_traffic_sampler(db);           // 14
  app->state().put("sampler", std::move(sampler));             // 15
  app->state().manage("db", db);                               // 16

  if (auto r = services.build_tray(*app); !r) return fail(r.error());  // 17

  if (auto main = get_main_window(*app); main && in.default_icon) {  // 18
    (void)main->set_icon(*in.default_icon);
  }

  services.spawn_widget_restore(app, db);  // 19
  (void)in.start_thread(notify::kStartupToastsThreadName,
                        [owner, app, db] { owner->startup_toasts_thread(app, db); });  // 20
  in.print("Pelvorn: system tray ready (close hides to tray)");  // 21
  return {};
}

}  // namespace pelvorn::app
