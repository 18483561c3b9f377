#pragma once
// Retention: how many days connection history and traffic samples are kept
// (meta keys "history_retention_days", 1..365, default 30, and
// "traffic_retention_days", 1..90, default 7), and the clean-up that deletes
// what is older.

#include <chrono>
#include <cstdint>
#include <functional>

#include "records/traffic.hpp"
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

// History rows deleted by the clean-up's first transaction; later ones
// double while a chunk takes under a third of kHistoryDeleteChunkTime and
// halve when one takes longer, within the bounds.
inline constexpr std::int64_t kHistoryDeleteChunkRows = 1000;
inline constexpr std::int64_t kHistoryDeleteChunkMinRows = 100;
inline constexpr std::int64_t kHistoryDeleteChunkMaxRows = 64'000;
inline constexpr std::chrono::milliseconds kHistoryDeleteChunkTime{30};

// Runs between two chunks of a clean-up, without the store lock. The
// default pauses a millisecond, so that a store user waiting for the lock
// gets it before the next chunk.
using BetweenChunks = std::function<void()>;
void pause_between_chunks();

// Deletes the history rows whose last_seen is before cut_off (strictly),
// active or not; returns how many. The rows go in chunks (see above) in
// table order, each chunk its own transaction
// under the store lock, so other store users and the monitor go on while a
// large history is cleaned. A row changed between chunks is judged by its
// last_seen when its chunk runs. A failing chunk ends the clean-up; the
// chunks before it stay deleted.
StorageResult<std::uint64_t> delete_history_before(Storage& store, std::int64_t cut_off,
                                                   const BetweenChunks& between = pause_between_chunks);

// Deletes history and samples older than their retention, measured from
// `now_ms`, and reports what was deleted and what remains. Each step takes
// the store lock on its own; deletions already done stay done when a later
// step fails.
StorageResult<RetentionResult> apply_retention_at(Storage& store, std::int64_t now_ms);
// The same, measured from the system clock.
StorageResult<RetentionResult> apply_retention(Storage& store);

}  // namespace pelvorn::storage
