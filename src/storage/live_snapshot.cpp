#include "storage/live_snapshot.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <tuple>

#include "storage/sqlite.hpp"

namespace pelvorn::storage {

namespace {

// Deleted history rows are counted by a trigger as well as by the update
// hook: a table with a DELETE trigger is never emptied by SQLite's
// truncate shortcut, which the hook does not see.
constexpr std::string_view kWatchTriggers = R"sql(
CREATE TEMP TRIGGER IF NOT EXISTS watch_history_delete AFTER DELETE ON main.connection_history
BEGIN SELECT pelvorn_history_changed(); END;
)sql";

// Every row this connection inserts, updates or deletes in the history,
// but for the store's own passes and held writes.
void history_row_changed(void* snapshot, int, const char* database, const char* table, sqlite3_int64) {
  if (std::strcmp(table, "connection_history") != 0 || std::strcmp(database, "main") != 0) return;
  static_cast<LiveSnapshot*>(snapshot)->count_history_change();
}

void history_changed_sql(sqlite3_context* ctx, int, sqlite3_value**) {
  static_cast<LiveSnapshot*>(sqlite3_user_data(ctx))->count_history_change();
  sqlite3_result_null(ctx);
}

void stays_live_sql(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  const auto size = static_cast<std::size_t>(sqlite3_value_bytes(argv[0]));
  const auto* snapshot = static_cast<const LiveSnapshot*>(sqlite3_user_data(ctx));
  sqlite3_result_int(ctx, text && snapshot->stays_live(std::string_view(text, size)) ? 1 : 0);
}

}  // namespace

bool same_history_values(const ConnectionRecord& a, const ConnectionRecord& b) {
  const auto values = [](const ConnectionRecord& r) {
    return std::tie(r.pid, r.process_name, r.executable_path, r.local_ip, r.local_port, r.remote_ip, r.remote_port,
                    r.protocol, r.direction, r.bytes_sent, r.bytes_received, r.domain, r.country, r.threat_score);
  };
  return values(a) == values(b);
}

namespace {

std::uint64_t id_hash(std::string_view id) { return std::hash<std::string_view>{}(id); }

// Records of one time by process name, then remote port; newest first.
// Strings compare as unsigned bytes, as SQLite's default collation does.
int compare_before_id(const ConnectionRecord& a, const ConnectionRecord& b) {
  if (a.timestamp != b.timestamp) return a.timestamp > b.timestamp ? -1 : 1;
  if (const int c = a.process_name.compare(b.process_name); c != 0) return c;
  if (a.remote_port != b.remote_port) return a.remote_port < b.remote_port ? -1 : 1;
  return 0;
}

}  // namespace

void IdIndex::build(std::span<const ConnectionRecord> rows, std::vector<bool>& dropped) {
  std::size_t size = 16;
  while (size < 2 * rows.size()) size *= 2;
  slots_.assign(size, Slot{});
  dropped.assign(rows.size(), false);
  const std::size_t mask = size - 1;
  for (std::uint32_t p = 0; p < rows.size(); ++p) {
    const std::uint64_t h = id_hash(rows[p].id);
    const auto tag = static_cast<std::uint32_t>(h >> 32);
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.position_plus_one == 0) {
        slot = {p + 1, tag};
        break;
      }
      if (slot.tag == tag && rows[slot.position_plus_one - 1].id == rows[p].id) {
        dropped[slot.position_plus_one - 1] = true;
        slot.position_plus_one = p + 1;
        break;
      }
    }
  }
}

std::optional<std::uint32_t> IdIndex::find(std::span<const ConnectionRecord> rows, std::string_view id) const {
  if (slots_.empty()) return std::nullopt;
  const std::size_t mask = slots_.size() - 1;
  const std::uint64_t h = id_hash(id);
  const auto tag = static_cast<std::uint32_t>(h >> 32);
  for (std::size_t i = h & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.position_plus_one == 0) return std::nullopt;
    if (slot.tag == tag && rows[slot.position_plus_one - 1].id == id) return slot.position_plus_one - 1;
  }
}

void IdIndex::move_positions(std::span<const std::uint32_t> moved_to) {
  for (Slot& slot : slots_) {
    if (slot.position_plus_one != 0) slot.position_plus_one = moved_to[slot.position_plus_one - 1] + 1;
  }
}

std::optional<std::size_t> LiveSnapshot::position(std::string_view id) const { return index_.find(rows_, id); }

Arrangement::Arrangement(const std::vector<ConnectionRecord>& records) : records_(records) {
  std::vector<bool> dropped;
  index_.build(records, dropped);
  order_.reserve(records.size());
  for (std::uint32_t i = 0; i < records.size(); ++i) {
    if (!dropped[i]) order_.push_back(i);
  }
  const auto before_id = [&](std::uint32_t x, std::uint32_t y) { return compare_before_id(records[x], records[y]) < 0; };
  const auto by_id = [&](std::uint32_t x, std::uint32_t y) { return records[x].id < records[y].id; };
  if (std::is_sorted(order_.begin(), order_.end(), before_id)) {
    // As the collector delivers them: only the records of one process and
    // remote port are put in id order.
    for (auto run = order_.begin(); run != order_.end();) {
      const auto end = std::find_if(run + 1, order_.end(),
                                    [&](std::uint32_t i) { return compare_before_id(records[*run], records[i]) != 0; });
      if (end - run > 1) std::sort(run, end, by_id);
      run = end;
    }
  } else {
    std::sort(order_.begin(), order_.end(), [&](std::uint32_t x, std::uint32_t y) {
      const int c = compare_before_id(records[x], records[y]);
      return c != 0 ? c < 0 : by_id(x, y);
    });
  }
}

void LiveSnapshot::take(const Arrangement& next, std::span<const std::int32_t> same_row) {
  const auto& records = next.records_;
  std::vector<ConnectionRecord> rows;
  rows.reserve(next.order_.size());
  std::vector<std::uint32_t> moved_to(records.size(), 0);
  for (const std::uint32_t i : next.order_) {
    moved_to[i] = static_cast<std::uint32_t>(rows.size());
    if (i < same_row.size() && same_row[i] >= 0) {
      rows.push_back(std::move(rows_[static_cast<std::size_t>(same_row[i])]));
      rows.back().timestamp = records[i].timestamp;
    } else {
      rows.push_back(records[i]);
    }
  }
  rows_ = std::move(rows);
  index_ = next.index_;
  index_.move_positions(moved_to);
}

bool LiveSnapshot::history_known(const FileVersions& now) const {
  return known_ && *known_ == HistoryStamp{changes_, now};
}

StorageResult<void> attach_live_snapshot(Connection& c, LiveSnapshot& snapshot) {
  // Direct-only: no trigger or view of the file can call them, only this
  // connection's own statements and TEMP triggers.
  for (const auto& [name, args, body] :
       {std::tuple{"pelvorn_history_changed", 0, &history_changed_sql}, std::tuple{"pelvorn_stays_live", 1, &stays_live_sql}}) {
    const int rc = sqlite3_create_function_v2(c.raw(), name, args, SQLITE_UTF8 | SQLITE_DIRECTONLY, &snapshot, body,
                                              nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(StorageError::sqlite(c.last_error()));
  }
  sqlite3_update_hook(c.raw(), &history_row_changed, &snapshot);
  return ensure_history_watch(c);
}

StorageResult<void> ensure_history_watch(Connection& c) { return c.execute_batch(kWatchTriggers); }

namespace {

StorageResult<std::int64_t> pragma_integer(Connection& c, std::string_view sql) {
  auto stmt = c.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(StorageError::sqlite(std::string(sql) + " returned no row"));
  return stmt->get<std::int64_t>(0);
}

}  // namespace

StorageResult<FileVersions> file_versions(Connection& c) {
  auto data = pragma_integer(c, "PRAGMA data_version");
  if (!data) return std::unexpected(data.error());
  auto schema = pragma_integer(c, "PRAGMA main.schema_version");
  if (!schema) return std::unexpected(schema.error());
  return FileVersions{*data, *schema};
}

}  // namespace pelvorn::storage
