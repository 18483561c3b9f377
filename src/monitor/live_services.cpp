/*
 * Fills in the services a monitor pass needs from the running program: the connection collector,
 * the process-wide enricher, the system wall clock, the standard streams, the program's own
 * process id and the notifier it is handed.
 */
#include "monitor/live_services.hpp"

#include <cstdio>
#include <memory>
#include <string_view>

#include "core/wall_clock.hpp"
#include "platform/monotonic_clock.hpp"
#include "enrichment/enricher.hpp"
#include "monitor/collector.hpp"
#include "platform/paths.hpp"

namespace pelvorn::monitor {

namespace {

// Writes by length, since a string_view need not end in a null byte, and flushes so that a
// redirected stream, which stdio buffers in blocks, shows the line at once.
void write_line(std::FILE* stream, std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

}  // namespace

MonitorServices live_monitor_services(std::shared_ptr<MonitorNotifier> notifier) {
  MonitorServices s;
  s.collect = [] { return collect_live_connections(); };
  s.enrich = [](storage::Storage& store, std::vector<ConnectionRecord>& records) -> MonitorResult {
    return enrichment::process_enricher().enrich_connections(store, records);
  };
  s.notifier = std::move(notifier);
  s.clock = [] { return platform::system_wall_clock().now_ms(); };
  s.print = [](std::string_view line) { write_line(stdout, line); };
  s.print_error = [](std::string_view line) { write_line(stderr, line); };
  s.own_pid = platform::current_process_id();
  return s;
}

}  // namespace pelvorn::monitor
