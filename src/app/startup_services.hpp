#pragma once
// What setup calls of the modules around it: the store's neighbours, the
// monitoring engine, autostart, the notification overlay, the desktop
// widgets and the tray. Passed in, so tests hand setup a recording fake.

#include <expected>
#include <memory>
#include <string>

#include "shell/shell.hpp"
#include "storage/storage.hpp"

namespace pelvorn::app {

class StartupServices {
 public:
  virtual ~StartupServices() = default;

  // Keeps a store reference where the signature worker finds it.
  virtual void register_signature_store(storage::StorageHandle store) = 0;
  // Removes a development-build autostart entry or re-points a stale one;
  // prints its own lines and never fails.
  virtual void refresh_run_entry() = 0;
  // The first collector pass (demo rows when the collector fails or finds
  // nothing); only store failures come back.
  virtual std::expected<void, std::string> load_initial_connections(storage::Storage& store) = 0;
  // Only store failures come back; registry failures are printed inside.
  virtual std::expected<void, std::string> reconcile_autostart(storage::Storage& store) = 0;
  // The hidden toast overlay window "notifications".
  virtual platform::ShellResult create_notification_window(platform::App& app) = 0;
  virtual platform::ShellResult restore_widgets_early(platform::App& app, storage::Storage& store) = 0;
  virtual platform::ShellResult sync_widget_windows(platform::App& app, storage::Storage& store) = 0;
  virtual void spawn_connection_monitor(platform::AppHandle app, storage::StorageHandle store) = 0;
  // Starts the sampler thread and gives its handle, registered as "sampler".
  virtual platform::StateRegistry::Entry spawn_traffic_sampler(storage::StorageHandle store) = 0;
  virtual platform::ShellResult build_tray(platform::App& app) = 0;
  virtual void spawn_widget_restore(platform::AppHandle app, storage::StorageHandle store) = 0;
  // Body of the thread "pelvorn-startup-toasts".
  virtual void startup_toasts_thread(platform::AppHandle app, storage::StorageHandle store) = 0;
};

struct TrayActions;
// What the tray's menu reaches: the widget windows, the lockdown exit and
// standard error.
TrayActions tray_actions();

// The services as far as their modules exist; the others are stand-ins.
std::unique_ptr<StartupServices> make_startup_services();

}  // namespace pelvorn::app
