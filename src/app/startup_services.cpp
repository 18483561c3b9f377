#include "app/startup_services.hpp"

#include <optional>

#include "app/context.hpp"
#include "app/main_window.hpp"
#include "signature/signature_service.hpp"
#include "traffic/traffic_sampler.hpp"

namespace pelvorn::app {

namespace {

// The rest of the monitoring engine, autostart, the overlay and the widgets
// are not part of this build yet: their steps do nothing. The signature
// store slot, the traffic sampler and the tray are real.
class StandInServices final : public StartupServices {
 public:
  void register_signature_store(storage::StorageHandle store) override {
    signature::process_signature_service().register_store(std::move(store));
  }
  void refresh_run_entry() override {}
  std::expected<void, std::string> load_initial_connections(storage::Storage&) override { return {}; }
  std::expected<void, std::string> reconcile_autostart(storage::Storage&) override { return {}; }
  platform::ShellResult create_notification_window(platform::App&) override { return {}; }
  platform::ShellResult restore_widgets_early(platform::App&, storage::Storage&) override { return {}; }
  platform::ShellResult sync_widget_windows(platform::App&, storage::Storage&) override { return {}; }
  void spawn_connection_monitor(platform::AppHandle, storage::StorageHandle) override {}
  platform::StateRegistry::Entry spawn_traffic_sampler(storage::StorageHandle store) override {
    return platform::StateRegistry::Entry::of(traffic::spawn_traffic_sampler(std::move(store)));
  }
  platform::ShellResult build_tray(platform::App& app) override {
    return app::build_tray(app, default_window_icon());
  }
  void spawn_widget_restore(platform::AppHandle, storage::StorageHandle) override {}
  void startup_toasts_thread(platform::AppHandle, storage::StorageHandle) override {}
};

}  // namespace

std::unique_ptr<StartupServices> make_startup_services() { return std::make_unique<StandInServices>(); }

}  // namespace pelvorn::app
