/*
 * Turns two day counts kept as text in the meta table into cut-off times and deletes what is
 * older, history first and then traffic samples. Loading writes absent defaults before it reads,
 * so a clean-up may write settings too. The public entry points differ only in where the time
 * comes from and whether the remaining rows are counted: they all meet in delete_expired_with, and
 * the apply variants pass its result on through with_remaining. The first error ends the run and
 * is returned in place of the counts.
 */
#include "storage/retention.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <string>

#include "core/text.hpp"
#include "core/wall_clock.hpp"
#include "platform/monotonic_clock.hpp"
#include "storage/snapshot.hpp"
#include "storage/traffic.hpp"

namespace pelvorn::storage {

namespace {

constexpr std::string_view kHistoryKey = "history_retention_days";
constexpr std::string_view kTrafficKey = "traffic_retention_days";
constexpr std::uint32_t kHistoryDefault = 30;
constexpr std::uint32_t kTrafficDefault = 7;
constexpr std::uint32_t kHistoryMax = 365;
constexpr std::uint32_t kTrafficMax = 90;
constexpr std::int64_t kDayMs = 86'400'000;

// The lower bound of 1 keeps a stored 0 from putting the cut-off at the present moment, which
// would expire nearly everything.
std::uint32_t clamp_days(std::uint32_t days, std::uint32_t max) { return std::clamp<std::uint32_t>(days, 1, max); }

StorageResult<std::uint32_t> load_days(Storage& store, std::string_view key, std::uint32_t fallback,
                                       std::uint32_t max) {
  auto stored = get_meta(store, key);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return fallback;
  const auto parsed = text::parse_u64(**stored);
  // The range is checked before the cast, which would wrap: 4294967297 would become 1 day instead
  // of the fallback. A value that fits is clamped, so a history setting of 500 gives 365.
  if (!parsed || *parsed > std::numeric_limits<std::uint32_t>::max()) return fallback;
  return clamp_days(static_cast<std::uint32_t>(*parsed), max);
}

}  // namespace

StorageResult<void> ensure_retention_defaults(Storage& store) {
  if (auto r = ensure_meta_default(store, kHistoryKey, std::to_string(kHistoryDefault)); !r) return r;
  return ensure_meta_default(store, kTrafficKey, std::to_string(kTrafficDefault));
}

StorageResult<RetentionSettings> load_retention_settings(Storage& store) {
  if (auto r = ensure_retention_defaults(store); !r) return std::unexpected(r.error());
  auto history = load_days(store, kHistoryKey, kHistoryDefault, kHistoryMax);
  if (!history) return std::unexpected(history.error());
  auto traffic = load_days(store, kTrafficKey, kTrafficDefault, kTrafficMax);
  if (!traffic) return std::unexpected(traffic.error());
  return RetentionSettings{*history, *traffic};
}

StorageResult<RetentionSettings> save_retention_settings(Storage& store, const RetentionSettings& settings) {
  const RetentionSettings stored{clamp_days(settings.history_retention_days, kHistoryMax),
                                 clamp_days(settings.traffic_retention_days, kTrafficMax)};
  const std::string history = std::to_string(stored.history_retention_days);
  const std::string traffic = std::to_string(stored.traffic_retention_days);
  if (auto r = upsert_meta_together(store, {{kHistoryKey, history}, {kTrafficKey, traffic}}); !r) {
    return std::unexpected(r.error());
  }
  // The clamped values go back, so a caller that asked for 0 days learns that 1 is in force.
  return stored;
}

// The inner SELECT bounds the chunk, since SQLite takes a LIMIT directly on DELETE only when built
// with that option. The statement needs pelvorn_is_live on the store's connection, which
// attach_live_snapshot registers.
StorageResult<std::uint64_t> delete_history_before(Storage& store, std::int64_t cut_off, const BetweenChunks& between) {
  // A row of the live snapshot stays: the next pass sees it again (as it
  // would had it run before the clean-up), which a pass between two chunks
  // would otherwise find deleted and insert anew.
  return delete_in_chunks(store,
                          "DELETE FROM connection_history WHERE rowid IN (SELECT rowid FROM connection_history"
                          " WHERE last_seen < ?1 AND NOT pelvorn_is_live(id) ORDER BY last_seen LIMIT ?2)",
                          cut_off, between);
}

namespace {

// The cut-offs of both periods at `now_ms`, each moved back by what
// `stepped` says the wall clock stepped forward within it.
StorageResult<RetentionResult> delete_expired_with(Storage& store, std::int64_t now_ms,
                                                   const std::function<std::int64_t(std::int64_t)>& stepped) {
  auto settings = load_retention_settings(store);
  if (!settings) return std::unexpected(settings.error());
  const auto cut_off = [&](std::uint32_t days) {
    // kDayMs makes the product 64-bit: 30 days are 2,592,000,000 ms, already too many for a signed
    // 32-bit value.
    const std::int64_t period = days * kDayMs;
    // An empty `stepped` counts as no step. With 7 days, now_ms at 10,000,000,000 and a forward
    // step of one hour, the cut-off is 10,000,000,000 - 604,800,000 - 3,600,000 = 9,391,600,000.
    return now_ms - period - (stepped ? stepped(period) : 0);
  };
  RetentionResult result;
  auto history = delete_history_before(store, cut_off(settings->history_retention_days));
  if (!history) return std::unexpected(history.error());
  result.history_deleted = *history;
  auto traffic = delete_traffic_samples_before(store, cut_off(settings->traffic_retention_days));
  if (!traffic) return std::unexpected(traffic.error());
  result.traffic_deleted = *traffic;
  return result;
}

// Counts only after the deletions have succeeded. If a count fails, the caller gets that error and
// not the deleted numbers, although the rows are gone.
StorageResult<RetentionResult> with_remaining(Storage& store, StorageResult<RetentionResult> deleted) {
  if (!deleted) return deleted;
  RetentionResult result = *deleted;
  auto history_rows = count_history_rows(store);
  if (!history_rows) return std::unexpected(history_rows.error());
  result.history_remaining = static_cast<std::uint64_t>(*history_rows);
  auto samples = count_traffic_samples(store);
  if (!samples) return std::unexpected(samples.error());
  result.traffic_remaining = static_cast<std::uint64_t>(*samples);
  return result;
}

}  // namespace

StorageResult<RetentionResult> delete_expired_at(Storage& store, std::int64_t now_ms) {
  // The nullptr becomes an empty std::function, so the cut-offs rest on now_ms alone.
  return delete_expired_with(store, now_ms, nullptr);
}

StorageResult<RetentionResult> delete_expired(Storage& store, WallClock& clock) {
  // The time is read once, so both periods are measured from the same moment, while the forward
  // step is asked for separately for each period's length.
  return delete_expired_with(store, clock.now_ms(),
                             [&](std::int64_t period) { return clock.stepped_forward_within(period); });
}

StorageResult<RetentionResult> apply_retention_at(Storage& store, std::int64_t now_ms) {
  return with_remaining(store, delete_expired_at(store, now_ms));
}

StorageResult<RetentionResult> apply_retention(Storage& store, WallClock& clock) {
  return with_remaining(store, delete_expired(store, clock));
}

StorageResult<RetentionResult> apply_retention(Storage& store) {
  return apply_retention(store, platform::system_wall_clock());
}

}  // namespace pelvorn::storage
