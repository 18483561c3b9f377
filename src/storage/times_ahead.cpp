/*
 * Reads the newest time in three tables and among the samples still held in memory, and compares
 * it with the given clock. Within the limit the call ends there, without writing. Past it, the
 * held samples are flushed first, so that the updates reach them too, and one transaction pulls
 * the times back.
 */
#include "storage/times_ahead.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

namespace pelvorn::storage {

namespace {

// Each through its time index: a look at the newest entry.
constexpr std::string_view kNewest =
    "SELECT MAX(t) FROM (SELECT MAX(last_seen) AS t FROM connection_history"
    " UNION ALL SELECT MAX(timestamp) FROM security_alerts UNION ALL SELECT MAX(timestamp) FROM traffic_samples)";

// With ?1 = 100, a row of first_seen 40 and last_seen 500 becomes 40 and 100; one of 300 and 500
// becomes 100 and 100.
constexpr std::string_view kBringBack[] = {
    "UPDATE connection_history SET last_seen = ?1, first_seen = MIN(first_seen, ?1) WHERE last_seen > ?1",
    "UPDATE security_alerts SET timestamp = ?1 WHERE timestamp > ?1",
    "UPDATE traffic_samples SET timestamp = ?1 WHERE timestamp > ?1",
};

}  // namespace

StorageResult<bool> bring_back_times_ahead(Storage& store, std::int64_t now_ms) {
  auto newest = store.read([&](const StoreRead& c) -> StorageResult<std::int64_t> {
    auto stmt = c.prepare(kNewest);
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    // Empty tables give one row holding NULL, which counts as now_ms below and so changes nothing.
    auto v = *row ? stmt->get<std::optional<std::int64_t>>(0) : StorageResult<std::optional<std::int64_t>>();
    if (!v) return std::unexpected(v.error());
    std::int64_t most = v->value_or(now_ms);
    // Held samples join the file at the next flush.
    for (const DeferredSample& s : c.held().samples()) most = std::max(most, s.timestamp);
    return most;
  });
  if (!newest) return std::unexpected(newest.error());
  // At now_ms 50'000 a newest of 60'000 is left alone, 60'001 is not.
  if (*newest <= now_ms || *newest - now_ms <= kTimeAheadMs) return false;
  auto done = store.with_flushed_connection([&](Connection& c) -> StorageResult<void> {
    auto tx = Transaction::begin_immediate(c);
    if (!tx) return std::unexpected(tx.error());
    for (const std::string_view sql : kBringBack) {
      if (auto r = c.execute(sql, now_ms); !r) return std::unexpected(r.error());
    }
    return tx->commit();
  });
  if (!done) return std::unexpected(done.error());
  return true;
}

}  // namespace pelvorn::storage
