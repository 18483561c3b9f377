// Commands about the connections: the live list, a monitor pass on demand,
// the history search and its export.

#include <algorithm>

#include "commands/bodies.hpp"
#include "core/json_writer.hpp"
#include "monitor/connection_monitor.hpp"
#include "monitor/live_services.hpp"
#include "notify/gate.hpp"
#include "storage/history_export.hpp"
#include "storage/snapshot.hpp"

namespace pelvorn::commands {

std::uint64_t clamp_limit(std::optional<std::uint64_t> given, std::uint64_t fallback, std::uint64_t low,
                          std::uint64_t high) {
  return std::clamp(given.value_or(fallback), low, high);
}

Answer list_connections(CommandContext& ctx, const Args& args) {
  const auto limit = clamp_limit(args.unsigned_int("limit"), 500, 1, 5000);
  return json_or_error(storage::load_connections(*ctx.db, static_cast<std::int64_t>(limit)));
}

Answer refresh_connections(CommandContext& ctx, const Args& args) {
  const auto limit = clamp_limit(args.unsigned_int("limit"), 500, 1, 5000);
  auto rows = monitor::refresh_and_list_connections(
      *ctx.db, monitor::live_monitor_services(notify::gate_notifier(ctx.app)), limit);
  if (!rows) return std::unexpected(std::move(rows.error()));
  return to_json(*rows);
}

Answer search_connection_history(CommandContext& ctx, const Args& args) {
  storage::HistoryQuery q;
  q.query = args.text("query");
  q.direction = args.text("direction");
  q.protocol = args.text("protocol");
  q.active_only = args.flag("activeOnly").value_or(false);
  q.since_ms = args.signed_int("sinceMs");
  q.limit = static_cast<std::int64_t>(clamp_limit(args.unsigned_int("limit"), 500, 1, 5000));
  return json_or_error(storage::query_history(*ctx.db, q));
}

Answer export_connection_history(CommandContext& ctx, const Args& args) {
  const auto limit = static_cast<std::int64_t>(clamp_limit(args.unsigned_int("limit"), 10000, 1, 50000));
  return json_or_error(
      storage::export_history(*ctx.db, args.text("format").value_or(""), args.signed_int("sinceMs"), limit));
}

}  // namespace pelvorn::commands
