// Commands about the state of the store and of the background collectors.

#include "commands/bodies.hpp"
#include "core/text.hpp"
#include "platform/paths.hpp"
#include "platform/system_name.hpp"
#include "records/status.hpp"
#include "storage/snapshot.hpp"

namespace pelvorn::commands {

namespace {

// A meta value as milliseconds: the whole text is an optional sign and
// decimal digits that fit 64 bits; anything else, or no value, is none.
std::optional<std::int64_t> meta_number(const std::optional<std::string>& value) {
  return value ? text::parse_i64(*value) : std::nullopt;
}

// Only the exact text "1" is true: "true", "01" and a missing value all read as false.
bool meta_flag(const std::optional<std::string>& value) { return value == "1"; }

}  // namespace

// Gathers the status through separate store calls. The first one that fails ends the command with
// its error text, so the answer is a full status or none at all.
Answer get_core_status(CommandContext& ctx, const Args&) {
  storage::Storage& store = *ctx.db;
  CoreStatus status;
  const auto read = [&](std::string_view key) { return storage::get_meta(store, key); };

  // Two layers come back: the outer one fails on a store error and rejects the invoke, while the
  // inner optional is empty for a key without a value, which is an ordinary state and shows as no
  // time or as false.
  auto last_refresh = read("last_refresh");
  if (!last_refresh) return storage_error_text(last_refresh.error());
  auto live_collector = read("live_collector");
  if (!live_collector) return storage_error_text(live_collector.error());
  auto traffic_sampler = read("traffic_sampler");
  if (!traffic_sampler) return storage_error_text(traffic_sampler.error());
  auto last_sample = read("last_traffic_sample");
  if (!last_sample) return storage_error_text(last_sample.error());
  status.last_refresh = meta_number(*last_refresh);
  status.live_collector = meta_flag(*live_collector);
  status.traffic_sampler = meta_flag(*traffic_sampler);
  status.last_traffic_sample = meta_number(*last_sample);

  status.platform = platform::system_id();
  status.app_version = kAppVersion;
  status.database_path = platform::path_text(store.path());

  auto connections = storage::count_connection_rows(store);
  if (!connections) return storage_error_text(connections.error());
  auto history = storage::count_history_rows(store);
  if (!history) return storage_error_text(history.error());
  auto seeded = storage::is_seeded(store);
  if (!seeded) return storage_error_text(seeded.error());
  // The store counts in signed numbers and the status in unsigned ones; a row count is not below
  // zero, so the cast keeps its value.
  status.connection_count = static_cast<std::uint64_t>(*connections);
  status.history_count = static_cast<std::uint64_t>(*history);
  status.seeded = *seeded;
  return to_json(status);
}

}  // namespace pelvorn::commands
