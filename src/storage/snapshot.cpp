#include "storage/snapshot.hpp"

#include <algorithm>
#include <memory>
#include <span>

#include "core/text.hpp"
#include "storage/connection_columns.hpp"
#include "storage/held_merge.hpp"
#include "storage/pass_plan.hpp"

namespace pelvorn::storage {

namespace {

// The value placeholders from ?first on: "?4, ?5, ...".
std::string placeholders(int first) {
  std::string out;
  for (std::size_t i = 0; i < kConnectionFieldCount; ++i) {
    if (i) out += ", ";
    out += "?" + std::to_string(first + static_cast<int>(i));
  }
  return out;
}

const std::string& upsert_history_sql() {
  static const std::string sql =
      "INSERT INTO connection_history (id, first_seen, last_seen, is_active, hit_count, " + connection_columns() +
      ") VALUES (?1, ?2, ?3, 1, 1, " + placeholders(4) +
      ") ON CONFLICT(id) DO UPDATE SET last_seen = excluded.last_seen, is_active = 1, hit_count = hit_count + 1, " +
      each_connection_column("{} = excluded.{}", ", ");
  return sql;
}

// A row whose upsert would change only its time and count: active and
// already holding every value of the record (bound from ?3 on; ?2, the
// time, is not used here), and its last_seen. Its new time and count are
// held back (DeferredWrites).
const std::string& steady_history_sql() {
  static const std::string sql = [] {
    std::string out = "SELECT last_seen FROM connection_history WHERE id = ?1 AND is_active = 1";
    int i = 3;
    for_each_connection_field([&](const auto& field) {
      out += " AND " + std::string(field.column) + " IS ?" + std::to_string(i++);
    });
    return out;
  }();
  return sql;
}

const std::string& select_history_sql() {
  static const std::string sql =
      "SELECT id, first_seen, last_seen, is_active, hit_count, " + connection_columns() + " FROM connection_history WHERE 1=1";
  return sql;
}

// Rows of one time break ties as the collector sorts (process name, then
// remote port), then by id: the order does not hang on which row was
// written first.
constexpr std::string_view kHistoryOrder = " ORDER BY last_seen DESC, process_name, remote_port, id LIMIT ?";

// Active rows that leave the snapshot go inactive, in the order of the
// is_active index (its entries for them are added at its end).
constexpr std::string_view kDeactivateLeft =
    "UPDATE connection_history SET is_active = 0 WHERE is_active = 1 AND NOT pelvorn_stays_live(id)";

StorageResult<HistoryRow> read_history_row(const Statement& s) {
  HistoryRow r;
  auto id = s.get<std::string>(0);
  if (!id) return std::unexpected(id.error());
  r.id = std::move(*id);
  auto first = s.get<std::int64_t>(1);
  if (!first) return std::unexpected(first.error());
  r.first_seen = *first;
  auto last = s.get<std::int64_t>(2);
  if (!last) return std::unexpected(last.error());
  r.last_seen = *last;
  auto active = s.get<std::int64_t>(3);
  if (!active) return std::unexpected(active.error());
  r.is_active = *active != 0;
  auto hits = s.get<std::int64_t>(4);
  if (!hits) return std::unexpected(hits.error());
  r.hit_count = static_cast<std::uint32_t>(*hits);
  if (auto f = read_connection_values(s, 5, r); !f) return std::unexpected(f.error());
  return r;
}

}  // namespace

StorageResult<void> init_live_snapshot(Storage& store) {
  return store.watch_history();
}

StorageResult<std::vector<ConnectionRecord>> load_connections(Storage& store, std::int64_t limit) {
  std::vector<ConnectionRecord> rows;
  auto read = for_each_connection(store, limit, [&](ConnectionRecord&& r) { rows.push_back(std::move(r)); });
  if (!read) return std::unexpected(read.error());
  return rows;
}

namespace {

// The first `limit` rows of the snapshot, all of them for a negative limit.
std::span<const ConnectionRecord> newest(const LiveSnapshot& live, std::int64_t limit) {
  const auto rows = live.rows();
  if (limit < 0 || static_cast<std::uint64_t>(limit) >= rows.size()) return rows;
  return rows.first(static_cast<std::size_t>(limit));
}

}  // namespace

StorageResult<void> for_each_connection(Storage& store, std::int64_t limit,
                                        const std::function<void(ConnectionRecord&&)>& row) {
  return store.read([&](const StoreRead& c) -> StorageResult<void> {
    const LiveSnapshot& live = c.live();
    for (const ConnectionRecord& r : newest(live, limit)) row(ConnectionRecord(r));
    return {};
  });
}

StorageResult<std::vector<std::string>> load_connection_process_names(Storage& store, std::int64_t limit) {
  return store.read([&](const StoreRead& c) -> StorageResult<std::vector<std::string>> {
    const LiveSnapshot& live = c.live();
    std::vector<std::string> names;
    const auto rows = newest(live, limit);
    names.reserve(rows.size());
    for (const ConnectionRecord& r : rows) names.push_back(r.process_name);
    return names;
  });
}

StorageResult<std::optional<ConnectionRecord>> find_current_connection(Storage& store, std::string_view id,
                                                                       std::int64_t among_newest) {
  return store.read(
      [&](const StoreRead& c) -> StorageResult<std::optional<ConnectionRecord>> {
        const LiveSnapshot& live = c.live();
        const auto at = live.position(id);
        if (!at || (among_newest >= 0 && *at >= static_cast<std::uint64_t>(among_newest))) return std::nullopt;
        return live.rows()[*at];
      });
}

StorageResult<std::int64_t> count_connection_rows(Storage& store) {
  return store.read([](const StoreRead& c) -> StorageResult<std::int64_t> {
    return static_cast<std::int64_t>(c.live().rows().size());
  });
}

StorageResult<std::int64_t> count_history_rows(Storage& store) {
  // Held touches change no row's presence. SQLite counts the smallest
  // b-tree of the table, the is_active index (a tenth of the table's size),
  // a page at a time without reading its entries: about a millisecond at a
  // million rows, less than one chunk of a walk over the table's rows.
  return count_rows(store, "SELECT COUNT(*) FROM connection_history");
}

StorageResult<void> replace_live_snapshot(Storage& store, const std::vector<ConnectionRecord>& records) {
  // Arranged before the lock is taken: readers wait only for the writes.
  return replace_live_snapshot(store, Arrangement(records));
}

StorageResult<void> replace_live_snapshot(Storage& store, const Arrangement& next) {
  const std::vector<ConnectionRecord>& records = next.records();
  return store.with_pass([&](Connection& c, DeferredWrites& held, LiveSnapshot& live) -> StorageResult<void> {
    // Its statements read before they write: begun IMMEDIATE (see
    // Transaction). Other connections cannot commit while it is open, so
    // the file's versions read in it hold until its commit.
    auto tx = Transaction::begin_immediate(c);
    if (!tx) return std::unexpected(tx.error());
    auto versions = file_versions(c);
    if (!versions) return std::unexpected(versions.error());
    // What the last pass left is still there: the history rows of the
    // snapshot's records hold their values and are the only active ones.
    const bool known = live.history_known(*versions);
    live.history_unknown();  // until this pass has committed
    // The pass's own writes are not counted: it stamps what it left anew.
    const LiveSnapshot::OwnWrites own(live);
    if (!known) {
      if (auto r = ensure_history_watch(c); !r) return r;
    }

    // Binds id, timestamp (twice for the upsert's first and last seen) and
    // the connection's values, steps the statement once and gives the
    // first column of its row, if it gave one.
    auto run = [&](Statement& s, const ConnectionRecord& rec, bool twice) -> StorageResult<std::optional<std::int64_t>> {
      StorageResult<void> ok = s.bind(1, rec.id);
      if (ok) ok = s.bind(2, rec.timestamp);
      if (ok && twice) ok = s.bind(3, rec.timestamp);
      if (ok) ok = bind_connection_values(s, twice ? 4 : 3, rec);
      StorageResult<bool> row = ok ? s.step() : std::unexpected(ok.error());
      std::optional<std::int64_t> first;
      if (row && *row) {
        auto v = s.get<std::int64_t>(0);
        if (!v) return std::unexpected(v.error());
        first = *v;
      }
      if (row) ok = s.reset();
      if (!ok) return std::unexpected(ok.error());
      if (!row) return std::unexpected(row.error());
      return first;
    };

    // A steady pass should write none of the history: while it is known,
    // the last snapshot tells which rows hold their records' values;
    // otherwise the file does, for each record.
    std::vector<std::optional<std::int64_t>> in_file;
    PassStart start;
    if (known) {
      start.last = &live;
    } else {
      auto steady = c.prepare(steady_history_sql());
      if (!steady) return std::unexpected(steady.error());
      in_file.resize(records.size());
      for (std::size_t i = 0; i < records.size(); ++i) {
        auto row = run(*steady, records[i], false);
        if (!row) return std::unexpected(row.error());
        in_file[i] = *row;
      }
      start.in_file = in_file;
    }
    const PassPlan plan = plan_pass(next, start, held.history_touches());

    if (!plan.upserts.empty()) {
      auto upsert = c.prepare(upsert_history_sql());
      if (!upsert) return std::unexpected(upsert.error());
      for (const PassPlan::Upsert& u : plan.upserts) {
        const ConnectionRecord& rec = records[u.record];
        if (u.before) {
          if (auto r = apply_touch(c, "connection_history", rec.id, *u.before); !r) return r;
        }
        if (auto r = run(*upsert, rec, true); !r) return std::unexpected(r.error());
      }
    }
    if (plan.deactivate) {
      live.set_incoming(&next);
      auto r = c.execute(kDeactivateLeft);
      live.set_incoming(nullptr);
      if (!r) return std::unexpected(r.error());
    }
    if (auto r = tx->commit(); !r) return r;
    for (const auto& [id, hash] : plan.written) held.forget_history(id, hash);
    held.add_history(plan.touches);
    live.take(next, plan.same_row);
    live.history_matches(*versions);
    return {};
  });
}

StorageResult<std::vector<HistoryRow>> query_history(Storage& store, const HistoryQuery& q) {
  std::string sql(select_history_sql());
  std::vector<SqlValue> params;

  const std::string_view trimmed = text::trim(q.query ? std::string_view(*q.query) : std::string_view());
  if (!trimmed.empty()) {
    std::string pattern = "%" + text::unicode_lower(trimmed) + "%";
    // Both sides are folded by the same function, so letters of any script
    // the folding knows match regardless of case.
    sql +=
        " AND (folded_like(?, process_name) OR folded_like(?, remote_ip)"
        " OR folded_like(?, COALESCE(domain, '')) OR CAST(remote_port AS TEXT) LIKE ?)";
    for (int i = 0; i < 4; ++i) params.emplace_back(pattern);
  }
  if (q.direction && *q.direction != "all") {
    sql += " AND direction = ?";
    params.emplace_back(*q.direction);
  }
  if (q.protocol && *q.protocol != "all") {
    sql += " AND protocol = ?";
    params.emplace_back(*q.protocol);
  }
  if (q.active_only) sql += " AND is_active = 1";
  // The rows a held touch changes are read by id, with the same filters but
  // the time: their time in the file is not the one they read as.
  std::string held_sql = sql + " AND id = ?";
  if (q.since_ms) {
    sql += " AND last_seen >= ?";
    params.emplace_back(*q.since_ms);
  }
  sql += kHistoryOrder;
  const std::size_t filters = params.size();

  return store.read([&](const StoreRead& c) -> StorageResult<std::vector<HistoryRow>> {
    const TouchTable& touches = c.held().history_touches();
    if (touches.empty()) {
      params.emplace_back(q.limit);
      auto stmt = c.prepare(sql);
      if (!stmt) return std::unexpected(stmt.error());
      if (auto b = stmt->bind_values(params); !b) return std::unexpected(b.error());
      return read_rows<HistoryRow>(*stmt, read_history_row);
    }
    // The passes' held-back times and counts are merged into the rows read:
    // the file's rows without a held touch in the file's order, as many as
    // the limit asks for, and every row with one.
    auto others = c.others_wrote();
    if (!others) return std::unexpected(others.error());
    const auto before = [](const HistoryRow& a, const HistoryRow& b) {
      if (a.last_seen != b.last_seen) return a.last_seen > b.last_seen;
      if (a.process_name != b.process_name) return a.process_name < b.process_name;
      if (a.remote_port != b.remote_port) return a.remote_port < b.remote_port;
      return a.id < b.id;
    };
    params.emplace_back(std::int64_t{-1});
    auto stmt = c.prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_values(params); !b) return std::unexpected(b.error());
    auto rows = read_untouched_rows<HistoryRow>(*stmt, touches, q.limit, read_history_row);
    if (!rows) return std::unexpected(rows.error());
    std::vector<HistoryRow> touched;
    params.resize(filters - (q.since_ms ? 1 : 0));
    auto by_id = c.prepare(held_sql);
    if (!by_id) return std::unexpected(by_id.error());
    for (const TouchTable::Entry& entry : touches.entries()) {
      std::vector<SqlValue> values = params;
      values.emplace_back(entry.id);
      if (auto b = by_id->bind_values(values); !b) return std::unexpected(b.error());
      auto found = by_id->step();
      if (!found) return std::unexpected(found.error());
      if (*found) {
        auto row = read_history_row(*by_id);
        if (!row) return std::unexpected(row.error());
        row->last_seen = DeferredWrites::last_seen_with(entry.touch, row->last_seen, *others);
        row->hit_count += static_cast<std::uint32_t>(entry.touch.hits);
        if (!q.since_ms || row->last_seen >= *q.since_ms) touched.push_back(std::move(*row));
      }
      if (auto r = by_id->reset(); !r) return std::unexpected(r.error());
    }
    return merge_rows(std::move(*rows), std::move(touched), before, q.limit);
  });
}

}  // namespace pelvorn::storage
