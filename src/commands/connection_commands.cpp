// Commands about the connections: the live list and the history search.

#include <algorithm>

#include "commands/bodies.hpp"
#include "core/json_writer.hpp"
#include "storage/snapshot.hpp"

namespace pelvorn::commands {

std::uint64_t clamp_limit(std::optional<std::uint64_t> given, std::uint64_t fallback, std::uint64_t low,
                          std::uint64_t high) {
  return std::clamp(given.value_or(fallback), low, high);
}

namespace {

template <class T>
Answer json_or_error(storage::StorageResult<T> result) {
  if (!result) return std::unexpected(storage::format_storage_error(result.error()));
  return to_json(*result);
}

}  // namespace

Answer list_connections(CommandContext& ctx, const Args& args) {
  const auto limit = clamp_limit(args.unsigned_int("limit"), 500, 1, 5000);
  return json_or_error(storage::load_connections(*ctx.db, static_cast<std::int64_t>(limit)));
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

}  // namespace pelvorn::commands
