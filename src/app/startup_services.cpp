#include "app/startup_services.hpp"

#include <cstdio>
#include <optional>

#include "app/context.hpp"
#include "app/main_window.hpp"
#include "app/setup.hpp"
#include "autostart/autostart.hpp"
#include "enrichment/enricher.hpp"
#include "monitor/collector.hpp"
#include "monitor/connection_monitor.hpp"
#include "process/process_lookup.hpp"
#include "signature/signature_service.hpp"
#include "traffic/traffic_sampler.hpp"

namespace pelvorn::app {

namespace {

// Until the toast gate exists, new alerts and asks stay in the store, where
// the pages read them.
class QuietNotifier final : public monitor::MonitorNotifier {
 public:
  void notify_security_alert(storage::Storage&, const std::vector<SecurityAlert>&) override {}
  void notify_pending_asks(storage::Storage&, const std::vector<PendingAsk>&) override {}
};

void print_to_stdout(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

monitor::MonitorServices monitor_services() {
  monitor::MonitorServices m;
  m.collect = [] { return monitor::collect_live_connections(); };
  m.enrich = [](storage::Storage& store, std::vector<ConnectionRecord>& records) -> monitor::MonitorResult {
    return enrichment::process_enricher().enrich_connections(store, records);
  };
  m.notifier = std::make_shared<QuietNotifier>();
  m.clock = process::now_ms;
  m.print = print_to_stdout;
  m.print_error = print_to_stderr;
  return m;
}

// Until the desktop widgets are built there is nothing to re-apply.
platform::ShellResult no_widget_windows(platform::App&, storage::Storage&) { return {}; }

// Until the firewall policy is built there is no lockdown to leave.
std::expected<FirewallSyncResult, std::string> no_lockdown_exit(storage::Storage&) {
  return std::unexpected(std::string("the firewall policy is not part of this build yet"));
}

// Enrichment, the overlay and the widgets are not part of this build yet:
// their steps do nothing. The signature store slot, the connection monitor,
// the traffic sampler, autostart and the tray are real.
class StandInServices final : public StartupServices {
 public:
  void register_signature_store(storage::StorageHandle store) override {
    signature::process_signature_service().register_store(std::move(store));
  }
  void refresh_run_entry() override { autostart::system_autostart().refresh_run_entry(); }
  std::expected<void, std::string> load_initial_connections(storage::Storage& store) override {
    return monitor::load_initial_connections(store, monitor_);
  }
  std::expected<void, std::string> reconcile_autostart(storage::Storage& store) override {
    return autostart::system_autostart().reconcile_autostart(store);
  }
  platform::ShellResult create_notification_window(platform::App&) override { return {}; }
  platform::ShellResult restore_widgets_early(platform::App&, storage::Storage&) override { return {}; }
  platform::ShellResult sync_widget_windows(platform::App& app, storage::Storage& store) override {
    return no_widget_windows(app, store);
  }
  void spawn_connection_monitor(platform::AppHandle, storage::StorageHandle store) override {
    monitor::spawn_connection_monitor(std::move(store), monitor_);
  }
  platform::StateRegistry::Entry spawn_traffic_sampler(storage::StorageHandle store) override {
    return platform::StateRegistry::Entry::of(traffic::spawn_traffic_sampler(std::move(store)));
  }
  platform::ShellResult build_tray(platform::App& app) override {
    return app::build_tray(app, default_window_icon(), tray_actions());
  }
  void spawn_widget_restore(platform::AppHandle, storage::StorageHandle) override {}
  void startup_toasts_thread(platform::AppHandle, storage::StorageHandle) override {}

 private:
  monitor::MonitorServices monitor_ = monitor_services();
};

}  // namespace

TrayActions tray_actions() { return TrayActions{no_widget_windows, no_lockdown_exit, print_to_stderr}; }

std::unique_ptr<StartupServices> make_startup_services() { return std::make_unique<StandInServices>(); }

}  // namespace pelvorn::app
