#pragma once
// Retention: how many days connection history and traffic samples are kept
// (meta keys "history_retention_days", 1..365, default 30, and
// "traffic_retention_days", 1..90, default 7), and the clean-up that deletes
// what is older.

#include <cstdint>

#include "core/wall_clock.hpp"
#include "records/traffic.hpp"
#include "storage/chunked_delete.hpp"
#include "storage/storage.hpp"

namespace pelvorn::storage {

// Writes "30" and "7" under the two keys when they are absent; an existing
// value, readable or not, is kept. Run by open_database.
StorageResult<void> ensure_retention_defaults(Storage& store);

// Reads both settings: a missing or unreadable value (anything but an
// optional "+" and decimal digits within 32 bits) gives the default, a
// readable one is clamped into its range. The stored text is not changed.
StorageResult<RetentionSettings> load_retention_settings(Storage& store);

// Clamps both values into their ranges, stores them and returns what was
// stored. A failed first write skips the second.
StorageResult<RetentionSettings> save_retention_settings(Storage& store, const RetentionSettings& settings);

// Deletes the history rows whose last_seen is before cut_off (strictly),
// active or not but for those of the live snapshot, oldest first, in chunks
// (delete_in_chunks); returns how many. A row changed between chunks is
// judged by its last_seen when its chunk runs.
StorageResult<std::uint64_t> delete_history_before(Storage& store, std::int64_t cut_off,
                                                   const BetweenChunks& between = pause_between_chunks);

// Deletes history and samples older than their retention, measured from
// `now_ms`, and reports what was deleted; the counts of what remains are
// not taken (0), for a caller that does not read them. Each step takes the
// store lock on its own; deletions already done stay done when a later step
// fails.
StorageResult<RetentionResult> delete_expired_at(Storage& store, std::int64_t now_ms);
// The same, measured from the clock now, each cut-off moved back by how far
// the wall clock stepped forward within its period: a step of the wall
// clock, either way, deletes nothing seen within the period as the
// monotonic clock measures it.
StorageResult<RetentionResult> delete_expired(Storage& store, WallClock& clock);
// The same, and reports what remains. Each step takes
// the store lock on its own; deletions already done stay done when a later
// step fails.
StorageResult<RetentionResult> apply_retention_at(Storage& store, std::int64_t now_ms);
StorageResult<RetentionResult> apply_retention(Storage& store, WallClock& clock);
// The same, by the program's wall clock (platform::system_wall_clock).
StorageResult<RetentionResult> apply_retention(Storage& store);

}  // namespace pelvorn::storage
