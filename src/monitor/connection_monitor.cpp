#include "monitor/connection_monitor.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <thread>
#include <utility>

#include "asks/ask_evaluation.hpp"
#include "core/visible_text.hpp"
#include "alerts/alert_raising.hpp"
#include "platform/thread.hpp"
#include "storage/alerts.hpp"
#include "storage/demo.hpp"
#include "storage/snapshot.hpp"
#include "storage/times_ahead.hpp"

namespace pelvorn::monitor {

namespace {

// The start-up line names the system the connections were read from.
#ifdef _WIN32
constexpr std::string_view kSystem = "Windows";
#else
constexpr std::string_view kSystem = "Linux";
#endif

std::unexpected<std::string> as_text(const storage::StorageError& e) {
  return std::unexpected(storage::format_storage_error(e));
}

// "live_collector" = "1", then "last_refresh" = now.
MonitorResult write_refresh_keys(storage::Storage& store, const MonitorServices& services) {
  if (auto r = storage::upsert_meta(store, "live_collector", "1"); !r) return as_text(r.error());
  if (auto r = storage::upsert_meta(store, "last_refresh", std::to_string(services.clock())); !r) {
    return as_text(r.error());
  }
  return {};
}

// Stores the alerts of the records whose id the history does not hold and
// returns those this call stored (an id stored by an overlapping pass is not
// returned again). The program's own sockets raise none.
std::expected<std::vector<SecurityAlert>, std::string> store_new_connection_alerts(
    storage::Storage& store, const std::vector<ConnectionRecord>& records, std::optional<std::uint32_t> own_pid) {
  auto known = storage::history_holds(store, records);
  if (!known) return as_text(known.error());

  std::vector<SecurityAlert> fresh;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (records[i].direction == Direction::inbound || (*known)[i] || records[i].pid == own_pid) continue;
    fresh.push_back(new_connection_alert(records[i]));
  }
  // One commit for the whole pass: a burst of new connections costs one
  // write to the log, not one per alert.
  auto inserted = storage::insert_security_alerts(store, fresh);
  if (!inserted) return as_text(inserted.error());
  std::vector<SecurityAlert> stored;
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    if ((*inserted)[i]) stored.push_back(std::move(fresh[i]));
  }
  return stored;
}

// Pending asks of the pass and their alerts; every failure here is dropped.
void raise_pending_asks(storage::Storage& store, const MonitorServices& services,
                        const std::vector<ConnectionRecord>& records) {
  auto asks = asks::collect_pending_asks(store, records, services.clock);
  if (!asks || asks->empty()) return;
  services.notifier->notify_pending_asks(store, *asks);
  auto alerts = alerts::raise_ask_alerts(store, *asks);
  if (alerts && !alerts->empty()) services.notifier->notify_security_alert(store, *alerts);
}

}  // namespace

SecurityAlert new_connection_alert(const ConnectionRecord& record) {
  const std::string_view protocol = to_text(record.protocol);
  const std::string& host = record.domain ? *record.domain : record.remote_ip;

  SecurityAlert a;
  a.id = "conn:" + record.id;
  a.timestamp = record.timestamp;
  if (record.threat_score && *record.threat_score > 59) {
    a.severity = AlertSeverity::critical;
    a.category = AlertCategory::security;
  } else {
    a.severity = record.threat_score && *record.threat_score >= 40 ? AlertSeverity::warning : AlertSeverity::info;
    a.category = AlertCategory::connection;
  }
  // The process name comes from the system and the domain from a reverse
  // lookup: the title and detail a person reads are made visible here (the
  // one place for them; the page shows them as they come), while the
  // record's fields keep the bytes as they were read.
  const std::string name = text::visible(record.process_name);
  a.title = "New connection \u2014 " + name;
  a.detail = name + " \u2192 " + text::visible(host) + ":" + std::to_string(record.remote_port) + " (" +
             std::string(protocol) + ")";
  a.read = false;
  a.process_name = record.process_name;
  a.executable_path = record.executable_path;
  a.remote_ip = record.remote_ip;
  a.remote_port = record.remote_port;
  a.protocol = std::string(protocol);
  a.domain = record.domain;
  a.connection_id = record.id;
  return a;
}

MonitorResult load_initial_connections(storage::Storage& store, const MonitorServices& services) {
  (void)storage::bring_back_times_ahead(store, services.clock());
  auto collected = services.collect();
  if (!collected) {
    services.print_error("Pelvorn: live collector failed (" + collected.error() + "), using seed fallback");
  } else if (collected->empty()) {
    services.print_error("Pelvorn: live collector returned no connections, using seed fallback");
  } else {
    auto& records = *collected;
    (void)services.enrich(store, records);  // a start-up without names or scores still starts
    if (auto r = storage::replace_live_snapshot(store, records); !r) return as_text(r.error());
    if (auto r = write_refresh_keys(store, services); !r) return r;
    services.print("Pelvorn: loaded " + std::to_string(records.size()) + " live " + std::string(kSystem) +
                   " connections");
    return {};
  }

  auto seeded = storage::seed_demo_connections(store, services.clock());
  if (!seeded) return as_text(seeded.error());
  if (*seeded) services.print("Pelvorn: seeded demo connections");
  return {};
}

MonitorResult refresh_live_connections(storage::Storage& store, const MonitorServices& services) {
  // Before this pass stamps anything: what was stamped before the clock
  // was set back must not stay above it. A failure leaves it to the next.
  (void)storage::bring_back_times_ahead(store, services.clock());
  auto collected = services.collect();
  if (!collected) return std::unexpected(std::move(collected.error()));
  auto& records = *collected;
  if (auto r = services.enrich(store, records); !r) return r;

  auto alerts = store_new_connection_alerts(store, records, services.own_pid);
  if (!alerts) return std::unexpected(std::move(alerts.error()));
  if (!alerts->empty()) services.notifier->notify_security_alert(store, *alerts);

  if (auto r = storage::replace_live_snapshot(store, records); !r) return as_text(r.error());
  if (auto r = write_refresh_keys(store, services); !r) return r;

  raise_pending_asks(store, services, records);
  return {};
}

std::expected<std::vector<ConnectionRecord>, std::string> refresh_and_list_connections(
    storage::Storage& store, const MonitorServices& services, std::uint64_t limit) {
  if (auto r = refresh_live_connections(store, services); !r) return std::unexpected(std::move(r.error()));
  constexpr auto kMaxLimit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  auto rows = storage::load_connections(store, static_cast<std::int64_t>(std::min(limit, kMaxLimit)));
  if (!rows) return as_text(rows.error());
  return std::move(*rows);
}

bool sleep_for_interval(std::chrono::milliseconds interval) {
  std::this_thread::sleep_for(interval);
  return true;
}

void connection_monitor_loop(const storage::StorageHandle& store, const MonitorServices& services,
                             std::chrono::milliseconds interval, const MonitorSleep& sleep) {
  while (sleep(interval)) {
    if (auto r = refresh_live_connections(*store, services); !r) {
      services.print_error("Pelvorn monitor: " + r.error());
    }
  }
}

bool start_connection_monitor(storage::StorageHandle store, MonitorServices services,
                              const MonitorThreadStarter& start_thread) {
  return start_thread(kMonitorThreadName, [store = std::move(store), services = std::move(services)] {
    connection_monitor_loop(store, services);
  });
}

void spawn_connection_monitor(storage::StorageHandle store, MonitorServices services) {
  if (!start_connection_monitor(std::move(store), std::move(services), platform::spawn_detached_thread)) {
    std::fputs("failed to spawn connection monitor thread\n", stderr);
    std::exit(EXIT_FAILURE);
  }
}

}  // namespace pelvorn::monitor
