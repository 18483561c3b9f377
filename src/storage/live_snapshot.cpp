#include "storage/live_snapshot.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <bit>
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

void is_live_sql(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  const auto size = static_cast<std::size_t>(sqlite3_value_bytes(argv[0]));
  const auto* snapshot = static_cast<const LiveSnapshot*>(sqlite3_user_data(ctx));
  sqlite3_result_int(ctx, text && snapshot->position(std::string_view(text, size)) ? 1 : 0);
}

}  // namespace

bool same_history_values(const ConnectionRecord& a, const ConnectionRecord& b) {
  return static_cast<const ConnectionValues&>(a) == static_cast<const ConnectionValues&>(b);
}

namespace {

// Records of one time by process name, then remote port; newest first.
// Strings compare as unsigned bytes, as SQLite's default collation does.
int compare_before_id(const ConnectionRecord& a, const ConnectionRecord& b) {
  if (a.timestamp != b.timestamp) return a.timestamp > b.timestamp ? -1 : 1;
  if (const int c = a.process_name.compare(b.process_name); c != 0) return c;
  if (a.remote_port != b.remote_port) return a.remote_port < b.remote_port ? -1 : 1;
  return 0;
}

// The 8 bytes of `id` from `from` as one number whose order is theirs
// (bytes past the end read as 0).
std::uint64_t id_bytes_at(std::string_view id, std::size_t from) {
  if (from + 8 <= id.size()) {
    std::uint64_t bytes;
    std::memcpy(&bytes, id.data() + from, 8);
    return std::endian::native == std::endian::little ? std::byteswap(bytes) : bytes;
  }
  std::uint64_t key = 0;
  for (std::size_t j = 0; j < 8; ++j) {
    const std::size_t at = from + j;
    key = key << 8 | (at < id.size() ? static_cast<unsigned char>(id[at]) : 0u);
  }
  return key;
}

std::size_t common_prefix(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  return static_cast<std::size_t>(std::mismatch(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n), b.begin()).first -
                                  a.begin());
}

// At 50,000 records the ids' bytes are far from the core's cache: each
// loop over them asks for an id's bytes this many records ahead of its
// turn.
constexpr std::size_t kIdAhead = 8;

// Sorts a run of records whose ids share their first `common` bytes by id,
// byte-wise: by the 8 bytes after that prefix as one number, and by the
// whole id only where those tie.
void sort_by_id(std::span<std::uint32_t> run, std::size_t common, const std::vector<ConnectionRecord>& records) {
  if (run.size() < 2) return;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed;
  keyed.reserve(run.size());
  for (std::size_t k = 0; k < run.size(); ++k) {
    if (k + kIdAhead < run.size()) __builtin_prefetch(records[run[k + kIdAhead]].id.data() + common);
    keyed.emplace_back(id_bytes_at(records[run[k]].id, common), run[k]);
  }
  std::sort(keyed.begin(), keyed.end());
  for (auto tie = keyed.begin(); tie != keyed.end();) {
    const auto end = std::find_if(tie + 1, keyed.end(), [&](const auto& k) { return k.first != tie->first; });
    if (end - tie > 1) {
      std::sort(tie, end, [&](const auto& a, const auto& b) { return records[a.second].id < records[b.second].id; });
    }
    tie = end;
  }
  for (std::size_t k = 0; k < run.size(); ++k) run[k] = keyed[k].second;
}

}  // namespace

void IdIndex::build(std::span<const ConnectionRecord> rows, std::span<const std::uint64_t> hashes,
                    std::vector<bool>& dropped) {
  std::size_t size = 16;
  while (size < 2 * rows.size()) size *= 2;
  slots_.assign(size, Slot{});
  dropped.assign(rows.size(), false);
  const std::size_t mask = size - 1;
  // A table of 50,000 rows outgrows the core's cache: each slot is asked
  // for from memory some rows ahead of its turn.
  constexpr std::size_t kAhead = 16;
  for (std::uint32_t p = 0; p < rows.size(); ++p) {
    if (p + kAhead < rows.size()) __builtin_prefetch(&slots_[hashes[p + kAhead] & mask]);
    const std::uint64_t h = hashes[p];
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
  return find(rows, id, id_hash(id));
}

std::optional<std::uint32_t> IdIndex::find(std::span<const ConnectionRecord> rows, std::string_view id,
                                           std::uint64_t h) const {
  if (slots_.empty()) return std::nullopt;
  const std::size_t mask = slots_.size() - 1;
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
std::optional<std::size_t> LiveSnapshot::position(std::string_view id, std::uint64_t hash) const {
  return index_.find(rows_, id, hash);
}
std::optional<std::size_t> LiveSnapshot::position(const Arrangement& next, std::size_t i) const {
  const std::string_view id = next.records_[i].id;
  if (const std::uint32_t place = next.place(i); place < rows_.size() && rows_[place].id == id) return place;
  return position(id, next.hash(i));
}

Arrangement::Arrangement(const std::vector<ConnectionRecord>& records) : records_(records) {
  // One loop reads every id once: its hash and, beside the record before
  // it (whose bytes were just read), how the two compare before their ids
  // and how long a prefix their ids share.
  const std::size_t n = records.size();
  hashes_.resize(n);
  std::vector<std::int8_t> after_previous(n);
  std::vector<std::uint32_t> shared_with_previous(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kIdAhead < n) __builtin_prefetch(records[i + kIdAhead].id.data());
    hashes_[i] = id_hash(records[i].id);
    if (i == 0) continue;
    const int c = compare_before_id(records[i - 1], records[i]);
    after_previous[i] = static_cast<std::int8_t>(c);
    if (c == 0) shared_with_previous[i] = static_cast<std::uint32_t>(common_prefix(records[i - 1].id, records[i].id));
  }
  std::vector<bool> dropped;
  index_.build(records, hashes_, dropped);
  order_.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    if (!dropped[i]) order_.push_back(i);
  }
  // Of the rows k - 1 and k: how they compare before their ids, and the
  // prefix their ids share where they tie.
  const auto relation = [&](std::size_t k) -> std::pair<int, std::size_t> {
    const std::uint32_t a = order_[k - 1], b = order_[k];
    if (b == a + 1) return {after_previous[b], shared_with_previous[b]};
    const int c = compare_before_id(records[a], records[b]);
    return {c, c == 0 ? common_prefix(records[a].id, records[b].id) : 0};
  };
  // As the collector delivers them, the records are in order but for the
  // ids of one time, process and remote port: only those runs are sorted,
  // each by what follows the prefix all its ids share (the shortest one
  // any two neighbours in it share).
  struct Run {
    std::size_t start, end, common;
  };
  std::vector<Run> runs;
  bool in_order = true;
  std::size_t start = 0, common = std::string_view::npos;
  for (std::size_t k = 1; k < order_.size() && in_order; ++k) {
    const auto [c, shared] = relation(k);
    in_order = c <= 0;
    if (c < 0) {
      if (k - start > 1) runs.push_back({start, k, common});
      start = k;
      common = std::string_view::npos;
    } else {
      common = std::min(common, shared);
    }
  }
  if (in_order) {
    if (order_.size() - start > 1) runs.push_back({start, order_.size(), common});
    for (const Run& run : runs) sort_by_id(std::span(order_).subspan(run.start, run.end - run.start), run.common, records);
  } else {
    std::sort(order_.begin(), order_.end(), [&](std::uint32_t x, std::uint32_t y) {
      const int c = compare_before_id(records[x], records[y]);
      return c != 0 ? c < 0 : records[x].id < records[y].id;
    });
  }
  place_.resize(n);
  for (std::uint32_t k = 0; k < order_.size(); ++k) place_[order_[k]] = k;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (dropped[i]) place_[i] = place_[*index_.find(records, records[i].id, hashes_[i])];
  }
}

void LiveSnapshot::take(const Arrangement& next, std::span<const std::int32_t> same_row) {
  const auto& records = next.records_;
  const auto in_place = [&] {
    if (rows_.size() != next.order_.size() || same_row.size() != records.size()) return false;
    for (const std::uint32_t i : next.order_) {
      if (same_row[i] != static_cast<std::int32_t>(next.place_[i])) return false;
    }
    return true;
  };
  if (in_place()) {
    // The same rows at the same places: the index holds.
    for (std::size_t k = 0; k < rows_.size(); ++k) rows_[k].timestamp = records[next.order_[k]].timestamp;
    return;
  }
  std::vector<ConnectionRecord> rows;
  rows.reserve(next.order_.size());
  for (const std::uint32_t i : next.order_) {
    if (i < same_row.size() && same_row[i] >= 0) {
      rows.push_back(std::move(rows_[static_cast<std::size_t>(same_row[i])]));
      rows.back().timestamp = records[i].timestamp;
    } else {
      rows.push_back(records[i]);
    }
  }
  rows_ = std::move(rows);
  index_ = next.index_;
  index_.move_positions(next.place_);
}

bool LiveSnapshot::history_known(const FileVersions& now) const {
  return known_ && *known_ == HistoryStamp{changes_, now};
}

StorageResult<void> attach_live_snapshot(Connection& c, LiveSnapshot& snapshot) {
  // Direct-only: no trigger or view of the file can call them, only this
  // connection's own statements and TEMP triggers.
  for (const auto& [name, args, body] :
       {std::tuple{"pelvorn_history_changed", 0, &history_changed_sql}, std::tuple{"pelvorn_stays_live", 1, &stays_live_sql},
        std::tuple{"pelvorn_is_live", 1, &is_live_sql}}) {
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
