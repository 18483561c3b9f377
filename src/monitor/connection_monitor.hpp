#pragma once
// The connection monitor: the start-up load, the monitor pass that keeps the
// live snapshot and history current and raises "New connection" alerts and
// pending asks, and the background thread "pelvorn-connection-monitor"
// that runs a pass every 10 seconds for the life of the program.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/alerts.hpp"
#include "records/connection.hpp"
#include "records/firewall.hpp"
#include "storage/storage.hpp"

namespace pelvorn::monitor {

inline constexpr std::string_view kMonitorThreadName = "pelvorn-connection-monitor";
inline constexpr std::chrono::milliseconds kMonitorInterval{10'000};

using MonitorResult = std::expected<void, std::string>;
using CollectedConnections = std::expected<std::vector<ConnectionRecord>, std::string>;

// Where new alerts and asks are shown (toasts and page events). Called from
// the monitor thread and from command workers at the same time.
class MonitorNotifier {
 public:
  virtual ~MonitorNotifier() = default;
  virtual void notify_security_alert(storage::Storage& store, const std::vector<SecurityAlert>& alerts) = 0;
  virtual void notify_pending_asks(storage::Storage& store, const std::vector<PendingAsk>& asks) = 0;
};

// What a pass uses besides the store. Every member must be set.
struct MonitorServices {
  // The machine's connections now.
  std::function<CollectedConnections()> collect;
  // Fills domain, country and threat score in place and records DNS
  // activity; fails with a store error's text.
  std::function<MonitorResult(storage::Storage&, std::vector<ConnectionRecord>&)> enrich;
  std::shared_ptr<MonitorNotifier> notifier;
  // Milliseconds since the Unix epoch: "last_refresh" and the asks' time.
  std::function<std::int64_t()> clock;
  // One line, without its line break, to standard output / standard error.
  std::function<void(std::string_view)> print;
  std::function<void(std::string_view)> print_error;
  // The program's own process: its sockets (name lookups, update check,
  // geolocation) are listed but raise no "New connection" alert. Unset in
  // a program that owns no sockets of its own.
  std::optional<std::uint32_t> own_pid;
};

// The alert "conn:{id}" for a connection never seen before: critical and
// category security above a threat score of 59, warning from 40, else info.
SecurityAlert new_connection_alert(const ConnectionRecord& record);

// Once at start-up: stores the live connections without raising alerts, or
// seeds the demo rows when the collector fails or finds nothing. Only store
// failures come back.
MonitorResult load_initial_connections(storage::Storage& store, const MonitorServices& services);

// One pass: collect, enrich, alert for outbound ids the history does not
// hold yet (except the program's own sockets), replace the snapshot, write "live_collector" and "last_refresh",
// then record pending asks (whose failure is dropped). Two passes may
// overlap: every alert and ask is stored and notified once.
MonitorResult refresh_live_connections(storage::Storage& store, const MonitorServices& services);

// A pass, then the newest `limit` rows of the snapshot.
std::expected<std::vector<ConnectionRecord>, std::string> refresh_and_list_connections(
    storage::Storage& store, const MonitorServices& services, std::uint64_t limit);

// Waits one interval; false ends the loop (only tests stop it).
using MonitorSleep = std::function<bool(std::chrono::milliseconds)>;
bool sleep_for_interval(std::chrono::milliseconds interval);

// Sleeps, runs a pass and prints "Pelvorn monitor: {}" when it fails; again
// and again until `sleep` says to stop, which the program's never does.
void connection_monitor_loop(const storage::StorageHandle& store, const MonitorServices& services,
                             std::chrono::milliseconds interval = kMonitorInterval,
                             const MonitorSleep& sleep = sleep_for_interval);

// Starts a detached thread with the name and body; false when it cannot.
using MonitorThreadStarter = std::function<bool(std::string_view name, std::function<void()> body)>;

// Starts the monitor thread, which keeps its own store reference; false when
// the thread could not be created.
bool start_connection_monitor(storage::StorageHandle store, MonitorServices services,
                              const MonitorThreadStarter& start_thread);
// The same on a real thread; a thread that cannot be created ends the
// program with "failed to spawn connection monitor thread".
void spawn_connection_monitor(storage::StorageHandle store, MonitorServices services);

}  // namespace pelvorn::monitor
