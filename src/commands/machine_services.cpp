/*
 * Binds the service structs the commands use to the real machine. FirewallServices::system builds
 * one shared set on its first call and returns that same set afterwards. MachineServices::system
 * fills a new struct on each call, but places that shared firewall set in it, so copies made this
 * way sync through one worker.
 */
#include "commands/machine_services.hpp"

#include "core/wall_clock.hpp"
#include "monitor/live_services.hpp"
#include "platform/firewall_profiles.hpp"
#include "platform/thread.hpp"
#include "process/process_lookup.hpp"

namespace pelvorn::commands {

std::shared_ptr<const FirewallServices> FirewallServices::system() {
  static const std::shared_ptr<const FirewallServices> services = [] {
    auto launch = helper_client::system_launch_services();
    auto enforcement = helper_client::system_enforcement_services();
    // Has to come before the moves below, which would leave it two emptied locals to watch.
    auto watch = helper_client::watch_helper(enforcement, launch);
    return std::make_shared<const FirewallServices>(FirewallServices{
        .enforcement = std::move(enforcement),
        .launch = std::move(launch),
        .profile_enabled = platform::firewall_profile_enabled,
        .now_ms = wall_clock_ms,
        .spawn_thread = platform::spawn_detached_thread,
        .find_process_path = [](std::string_view image_name) { return process::find_process_path(image_name); },
        .helper_watch = std::move(watch),
    });
  }();
  return services;
}

MachineServices MachineServices::system() {
  return {
      .monitor = monitor::live_monitor_services,
      .system_metrics = [] { return metrics::system_metrics_snapshot(); },
      .network_info = [] { return netinfo::current_network_info(); },
      .signatures = &signature::process_signature_service(),
      .autostart = &autostart::system_autostart(),
      .widget_threads = widgets::WidgetThreads::system(),
      .firewall = FirewallServices::system(),
      .updates = update::UpdateServices::system(),
  };
}

}  // namespace pelvorn::commands
