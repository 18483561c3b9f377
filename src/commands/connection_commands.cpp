// Commands about the connections: the live list, a monitor pass on demand,
// the history search and its export.

#include <algorithm>

#include "commands/bodies.hpp"
#include "core/json_writer.hpp"
#include "monitor/connection_monitor.hpp"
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
  // Each row is written as it is read, into a text reserved for a full
  // answer: no list of records, and no copies of the text as it grows.
  // Thousands of records and a text of megabytes gathered and freed on
  // every call cost a page fault for every page of them each time, since
  // the allocator hands such blocks back to the system when freed.
  constexpr std::size_t kBytesPerRow = 448;
  json::Writer w;
  w.reserve(2 + limit * kBytesPerRow);
  w.begin_array();
  auto read = storage::for_each_connection(*ctx.db, static_cast<std::int64_t>(limit),
                                           [&](ConnectionRecord&& r) { write_json(w, r); });
  if (!read) return storage_error_text(read.error());
  w.end_array();
  return w.take();
}

Answer refresh_connections(CommandContext& ctx, const Args& args) {
  const auto limit = clamp_limit(args.unsigned_int("limit"), 500, 1, 5000);
  auto rows =
      monitor::refresh_and_list_connections(*ctx.db, ctx.machine->monitor(notify::gate_notifier(ctx.app)), limit);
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
