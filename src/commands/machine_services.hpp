#pragma once
// The process-wide services of the machine that some commands use: the
// monitor's sources, the system metrics, the network addresses, the
// signature checks, the
// autostart entry, the threads that move widget windows, the firewall's
// enforcement paths and the updater's reach (update server, downloads,
// installer start). The program uses the machine's own; tests hand the
// handler their own, so no test reads the real network, verifies real
// files, writes the user's autostart entry, waits for a widget thread or
// talks to a real helper, and no test collects the machine's connections.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "autostart/autostart.hpp"
#include "commands/task_runtime.hpp"
#include "helper_client/enforcement.hpp"
#include "helper_client/helper_launch.hpp"
#include "helper_client/helper_watch.hpp"
#include "metrics/system_metrics.hpp"
#include "monitor/connection_monitor.hpp"
#include "netinfo/network_info.hpp"
#include "signature/signature_service.hpp"
#include "update/updater.hpp"
#include "widgets/widget_windows.hpp"

namespace pelvorn::commands {

// What the firewall commands reach outside the store: the sync route, the
// helper's launcher and service, the system firewall's profiles and the
// wall clock. Shared, so a background sync can keep them after the command
// that started it has answered.
struct FirewallServices {
  helper_client::EnforcementServices enforcement;
  helper_client::LaunchServices launch;
  // True, false or no answer for "DomainProfile", "StandardProfile", "PublicProfile".
  std::function<std::optional<bool>(std::string_view profile_key)> profile_enabled;
  // Milliseconds since the Unix epoch (a reading before it counts as 0).
  std::function<std::int64_t()> now_ms;
  // Starts a detached named thread running body; false when it could not be
  // started (body then never runs).
  std::function<bool(std::string_view name, std::function<void()> body)> spawn_thread;
  // Where the executable of a running program with this image name lies
  // (process::find_process_path).
  std::function<std::optional<std::string>(std::string_view image_name)> find_process_path;
  // The helper's availability and the service's state as last seen, kept
  // fresh in the background; every exchange of `enforcement.client` and
  // `launch.client` reports to it.
  std::shared_ptr<const helper_client::HelperWatch> helper_watch;
  // Where every sync runs: one at a time, in the order asked for, each
  // reading the stored policy when its turn comes, so a newer policy is
  // never overwritten by an older one. A sync asked for while one of the
  // same store waits for its turn joins it: it would push the same policy.
  JoiningWorker<std::expected<FirewallSyncResult, std::string>> syncs{std::string(kSyncWorkerName)};

  static constexpr std::string_view kSyncWorkerName = "pelvorn-fw-apply";

  // The machine's: the real pipe, sync engine, service manager, elevation
  // prompt, registry and clock. One for the process, which the commands and
  // the tray share, so their syncs queue behind each other.
  static std::shared_ptr<const FirewallServices> system();
};

struct MachineServices {
  // The services of a monitor pass on demand, its new alerts and asks going
  // to the notifier given (the program's notification gate).
  std::function<monitor::MonitorServices(std::shared_ptr<monitor::MonitorNotifier>)> monitor;
  std::function<metrics::SystemMetrics()> system_metrics;
  std::function<netinfo::NetworkInfo()> network_info;
  // Lives for the whole process (or, in tests, longer than the handler).
  signature::SignatureService* signatures = nullptr;
  // Lives for the whole process (or, in tests, longer than the handler).
  autostart::Autostart* autostart = nullptr;
  widgets::WidgetThreads widget_threads;
  // Set by system(); tests of the firewall commands set their own.
  std::shared_ptr<const FirewallServices> firewall;
  // The update server, the HTTP client and the installer start.
  update::UpdateServices updates;

  // The live monitor services, the process-wide metrics state,
  // network-information cache, signature service and autostart entry, the
  // same ones the monitor and start-up use, real widget threads, the
  // machine's firewall services and the real update reach.
  static MachineServices system();
};

}  // namespace pelvorn::commands
