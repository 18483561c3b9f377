#pragma once
// The live connection snapshot (held in memory, see LiveSnapshot) and the
// connection history (table connection_history): replacing the snapshot
// together with its history update, listing, counting and the filtered
// history search.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/connection.hpp"
#include "storage/live_snapshot.hpp"
#include "storage/storage.hpp"

namespace pelvorn::storage {

// Sets up the live snapshot's watch of the history (watch_history_changes);
// run by open_database. The snapshot is empty at every start.
StorageResult<void> init_live_snapshot(Storage& store);

// Newest first; connections of one time in the collector's order (process
// name, remote port), then by id. A negative limit means no limit.
StorageResult<std::vector<ConnectionRecord>> load_connections(Storage& store, std::int64_t limit);

// The same rows in the same order, each handed to `row` as it is read
// instead of gathered in a list (a caller that writes them out at once
// keeps no list of thousands of records).
StorageResult<void> for_each_connection(Storage& store, std::int64_t limit,
                                        const std::function<void(ConnectionRecord&&)>& row);

// The process names of the rows load_connections gives for `limit`, in its
// order.
StorageResult<std::vector<std::string>> load_connection_process_names(Storage& store, std::int64_t limit);

// The current connection with exactly this id, when it is among the newest
// `among_newest` of the snapshot (the rows load_connections would give for
// that limit).
StorageResult<std::optional<ConnectionRecord>> find_current_connection(Storage& store, std::string_view id,
                                                                       std::int64_t among_newest);

StorageResult<std::int64_t> count_connection_rows(Storage& store);
StorageResult<std::int64_t> count_history_rows(Storage& store);

// In one transaction: marks every history row inactive, replaces the
// snapshot with `records` (a later duplicate id wins) and upserts one history
// row per record (first_seen kept, last_seen and every connection column
// taken from the record, hit_count + 1, active). On failure nothing changes.
// Of this only the history goes to the file.
StorageResult<void> replace_live_snapshot(Storage& store, const std::vector<ConnectionRecord>& records);
// The same, for records arranged already (a pass that asked the history of
// them first).
StorageResult<void> replace_live_snapshot(Storage& store, const Arrangement& next);

struct HistoryQuery {
  // Matched, case-folded, against process name, remote address, domain and
  // remote port as a LIKE pattern "%query%" ('%' and '_' keep their meaning).
  // Blank or absent: no text filter.
  std::optional<std::string> query = std::nullopt;
  // Compared exactly with the stored text; absent or "all": no filter.
  std::optional<std::string> direction = std::nullopt;
  std::optional<std::string> protocol = std::nullopt;
  bool active_only = false;
  // Rows whose last_seen is at or after this time.
  std::optional<std::int64_t> since_ms = std::nullopt;
  // Bound unchanged; a negative limit means no limit.
  std::int64_t limit = 100;
};

// Latest last_seen first; rows of one time by process name, remote port,
// then id.
StorageResult<std::vector<HistoryRow>> query_history(Storage& store, const HistoryQuery& q);

}  // namespace pelvorn::storage
