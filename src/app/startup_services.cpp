/*
 * Hands the steps of the start-up sequence to the modules that do the work. `setup_app` calls
 * these methods in a fixed order through the `StartupServices` interface, passing the shell and
 * the shared store, and the object keeps no state of its own between calls. `tray_actions` bundles
 * the functions that the tray is given when it is built.
 */
#include "app/startup_services.hpp"

#include <optional>

#include "app/context.hpp"
#include "app/setup.hpp"
#include "app/tray_and_close.hpp"
#include "autostart/autostart.hpp"
#include "commands/firewall_settings.hpp"
#include "monitor/connection_monitor.hpp"
#include "monitor/live_services.hpp"
#include "notify/gate.hpp"
#include "notify/overlay.hpp"
#include "notify/startup_toasts.hpp"
#include "signature/signature_service.hpp"
#include "traffic/traffic_sampler.hpp"
#include "widgets/widget_windows.hpp"

namespace pelvorn::app {

namespace {

// The signature store slot, the connection monitor with the notification
// gate, the traffic sampler, autostart, the desktop widgets, the toast
// overlay with the start-up toasts and the tray are real.
class StandInServices final : public StartupServices {
 public:
  void register_signature_store(storage::StorageHandle store) override {
    signature::process_signature_service().register_store(std::move(store));
  }
  void refresh_run_entry() override { autostart::system_autostart().refresh_run_entry(); }
  std::expected<void, std::string> load_initial_connections(storage::Storage& store) override {
    // The start-up load raises no alerts, so it needs no notifier.
    return monitor::load_initial_connections(store, monitor::live_monitor_services(nullptr));
  }
  std::expected<void, std::string> reconcile_autostart(storage::Storage& store) override {
    return autostart::system_autostart().reconcile_autostart(store);
  }
  platform::ShellResult create_notification_window(platform::App& app) override {
    return notify::create_notification_window(app);
  }
  platform::ShellResult restore_widgets_early(platform::App& app, storage::Storage& store) override {
    return widgets::restore_widgets_early(app, store);
  }
  // Relies on `restore_widgets_early` having run before, as `setup_app` arranges; the store passed
  // in is not used here.
  platform::ShellResult sync_widget_windows(platform::App& app, storage::Storage&) override {
    // By the board the early restore read.
    return widgets::resync_widget_windows(app);
  }
  void spawn_connection_monitor(platform::AppHandle app, storage::StorageHandle store) override {
    // Both handles are moved on: the monitor takes the store, and the notifier takes the shell it
    // reports through.
    monitor::spawn_connection_monitor(std::move(store),
                                      monitor::live_monitor_services(notify::gate_notifier(std::move(app))));
  }
  platform::StateRegistry::Entry spawn_traffic_sampler(storage::StorageHandle store) override {
    // Wrapped in an entry, so `setup_app` can put the sampler in the shell's state without knowing
    // its type.
    return platform::StateRegistry::Entry::of(traffic::spawn_traffic_sampler(std::move(store)));
  }
  platform::ShellResult build_tray(platform::App& app) override {
    // The qualifier is needed: plain `build_tray` would find this one-parameter member, which
    // hides the namespace's function.
    return app::build_tray(app, default_window_icon(), tray_actions());
  }
  void spawn_widget_restore(platform::AppHandle app, storage::StorageHandle) override {
    widgets::spawn_widget_restore(app, widgets::WidgetThreads::system());
  }
  void startup_toasts_thread(platform::AppHandle app, storage::StorageHandle store) override {
    notify::startup_toasts_thread(app, store, notify::StartupToasts::system(widgets::resync_widget_windows));
  }
};

}  // namespace

TrayActions tray_actions() {
  // The same lockdown exit as the pages' exit_lockdown, on the machine's firewall.
  auto firewall = commands::FirewallServices::system();
  // The lambda keeps its own copy of `firewall`, since it can be called after this function has
  // returned.
  return TrayActions{widgets::resync_widget_windows,
                     [firewall](storage::StorageHandle store, LockdownDone done) {
                       commands::exit_firewall_lockdown(std::move(store), firewall, std::move(done));
                     },
                     print_to_stderr};
}

// `run` turns this sole owner into a shared one, which the start-up toast thread also holds, so
// the services live on after setup for as long as that thread needs them.
std::unique_ptr<StartupServices> make_startup_services() { return std::make_unique<StandInServices>(); }

}  // namespace pelvorn::app
