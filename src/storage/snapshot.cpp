#include "storage/snapshot.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "core/text.hpp"

namespace pelvorn::storage {

namespace {

// The columns from pid to threat_score, shared by both tables.
#define PELVORN_CONNECTION_COLUMNS                                                                  \
  "pid, process_name, executable_path, local_ip, local_port, remote_ip, remote_port, protocol, " \
  "direction, bytes_sent, bytes_received, domain, country, threat_score"

constexpr std::string_view kLoadConnections =
    "SELECT id, timestamp, " PELVORN_CONNECTION_COLUMNS " FROM connections ORDER BY timestamp DESC LIMIT ?1";

// The same order and cut as kLoadConnections, so the window is the one a
// list of that length shows.
constexpr std::string_view kFindCurrentConnection =
    "SELECT id, timestamp, " PELVORN_CONNECTION_COLUMNS
    " FROM (SELECT * FROM connections ORDER BY timestamp DESC LIMIT ?2) WHERE id = ?1";

constexpr std::string_view kInsertConnection =
    "INSERT OR REPLACE INTO connections (id, timestamp, " PELVORN_CONNECTION_COLUMNS
    ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)";

constexpr std::string_view kUpsertHistory =
    "INSERT INTO connection_history (id, first_seen, last_seen, is_active, hit_count, " PELVORN_CONNECTION_COLUMNS
    ") VALUES (?1, ?2, ?3, 1, 1, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)"
    " ON CONFLICT(id) DO UPDATE SET last_seen = excluded.last_seen, is_active = 1, hit_count = hit_count + 1,"
    " pid = excluded.pid, process_name = excluded.process_name, executable_path = excluded.executable_path,"
    " local_ip = excluded.local_ip, local_port = excluded.local_port, remote_ip = excluded.remote_ip,"
    " remote_port = excluded.remote_port, protocol = excluded.protocol, direction = excluded.direction,"
    " bytes_sent = excluded.bytes_sent, bytes_received = excluded.bytes_received, domain = excluded.domain,"
    " country = excluded.country, threat_score = excluded.threat_score";

// Matches only a row that holds every value of the record but the time.
#define PELVORN_SAME_CONNECTION_COLUMNS                                                                      \
  " pid IS ?3 AND process_name IS ?4 AND executable_path IS ?5 AND local_ip IS ?6 AND local_port IS ?7"     \
  " AND remote_ip IS ?8 AND remote_port IS ?9 AND protocol IS ?10 AND direction IS ?11 AND bytes_sent IS ?12" \
  " AND bytes_received IS ?13 AND domain IS ?14 AND country IS ?15 AND threat_score IS ?16"

constexpr std::string_view kTouchConnection =
    "UPDATE connections SET timestamp = ?2 WHERE id = ?1 AND" PELVORN_SAME_CONNECTION_COLUMNS;

constexpr std::string_view kUpdateConnection =
    "UPDATE connections SET timestamp = ?2, pid = ?3, process_name = ?4, executable_path = ?5, local_ip = ?6,"
    " local_port = ?7, remote_ip = ?8, remote_port = ?9, protocol = ?10, direction = ?11, bytes_sent = ?12,"
    " bytes_received = ?13, domain = ?14, country = ?15, threat_score = ?16 WHERE id = ?1";

// Names only last_seen and hit_count, so no index but last_seen's moves.
constexpr std::string_view kTouchHistory =
    "UPDATE connection_history SET last_seen = ?2, hit_count = hit_count + 1"
    " WHERE id = ?1 AND is_active = 1 AND" PELVORN_SAME_CONNECTION_COLUMNS;

#undef PELVORN_SAME_CONNECTION_COLUMNS

constexpr std::string_view kSelectHistory =
    "SELECT id, first_seen, last_seen, is_active, hit_count, " PELVORN_CONNECTION_COLUMNS
    " FROM connection_history WHERE 1=1";

#undef PELVORN_CONNECTION_COLUMNS

// Byte counts are stored as the signed 64-bit value with the same bits.
std::int64_t as_stored(std::uint64_t v) { return static_cast<std::int64_t>(v); }

// Binds pid .. threat_score to ?first .. ?first+13.
template <class R>
StorageResult<void> bind_connection_fields(Statement& s, int first, const R& r) {
  StorageResult<void> ok;
  int i = first;
  auto b = [&](const auto& v) {
    if (ok) ok = s.bind(i, v);
    ++i;
  };
  b(r.pid);
  b(r.process_name);
  b(r.executable_path);
  b(r.local_ip);
  b(r.local_port);
  b(r.remote_ip);
  b(r.remote_port);
  b(to_text(r.protocol));
  b(to_text(r.direction));
  b(as_stored(r.bytes_sent));
  b(as_stored(r.bytes_received));
  b(r.domain);
  b(r.country);
  b(r.threat_score);
  return ok;
}

// Reads pid .. threat_score from columns first .. first+13 into r.
template <class R>
StorageResult<void> read_connection_fields(const Statement& s, int first, R& r) {
  auto integer = [&](int col) { return s.get<std::int64_t>(col); };
  auto pid = integer(first);
  if (!pid) return std::unexpected(pid.error());
  r.pid = static_cast<std::uint32_t>(*pid);
  auto name = s.get<std::string>(first + 1);
  if (!name) return std::unexpected(name.error());
  r.process_name = std::move(*name);
  auto path = s.get<std::optional<std::string>>(first + 2);
  if (!path) return std::unexpected(path.error());
  r.executable_path = std::move(*path);
  auto local_ip = s.get<std::string>(first + 3);
  if (!local_ip) return std::unexpected(local_ip.error());
  r.local_ip = std::move(*local_ip);
  auto local_port = integer(first + 4);
  if (!local_port) return std::unexpected(local_port.error());
  r.local_port = static_cast<std::uint16_t>(*local_port);
  auto remote_ip = s.get<std::string>(first + 5);
  if (!remote_ip) return std::unexpected(remote_ip.error());
  r.remote_ip = std::move(*remote_ip);
  auto remote_port = integer(first + 6);
  if (!remote_port) return std::unexpected(remote_port.error());
  r.remote_port = static_cast<std::uint16_t>(*remote_port);
  auto protocol = s.get<std::string>(first + 7);
  if (!protocol) return std::unexpected(protocol.error());
  r.protocol = parse_protocol(*protocol);
  auto direction = s.get<std::string>(first + 8);
  if (!direction) return std::unexpected(direction.error());
  r.direction = parse_direction(*direction);
  auto sent = integer(first + 9);
  if (!sent) return std::unexpected(sent.error());
  r.bytes_sent = static_cast<std::uint64_t>(*sent);
  auto received = integer(first + 10);
  if (!received) return std::unexpected(received.error());
  r.bytes_received = static_cast<std::uint64_t>(*received);
  auto domain = s.get<std::optional<std::string>>(first + 11);
  if (!domain) return std::unexpected(domain.error());
  r.domain = std::move(*domain);
  auto country = s.get<std::optional<std::string>>(first + 12);
  if (!country) return std::unexpected(country.error());
  r.country = std::move(*country);
  auto score = s.get<std::optional<std::int64_t>>(first + 13);
  if (!score) return std::unexpected(score.error());
  r.threat_score.reset();
  if (*score) r.threat_score = static_cast<std::uint8_t>(std::clamp<std::int64_t>(**score, 0, 100));
  return {};
}

StorageResult<ConnectionRecord> read_connection_row(const Statement& s) {
  ConnectionRecord r;
  auto id = s.get<std::string>(0);
  if (!id) return std::unexpected(id.error());
  r.id = std::move(*id);
  auto ts = s.get<std::int64_t>(1);
  if (!ts) return std::unexpected(ts.error());
  r.timestamp = *ts;
  if (auto f = read_connection_fields(s, 2, r); !f) return std::unexpected(f.error());
  return r;
}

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
  if (auto f = read_connection_fields(s, 5, r); !f) return std::unexpected(f.error());
  return r;
}

}  // namespace

StorageResult<std::vector<ConnectionRecord>> load_connections(Storage& store, std::int64_t limit) {
  return store.with_connection([&](Connection& c) -> StorageResult<std::vector<ConnectionRecord>> {
    auto stmt = c.prepare(kLoadConnections);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(limit); !b) return std::unexpected(b.error());
    return read_rows<ConnectionRecord>(*stmt, read_connection_row);
  });
}

StorageResult<std::optional<ConnectionRecord>> find_current_connection(Storage& store, std::string_view id,
                                                                       std::int64_t among_newest) {
  return store.with_connection([&](Connection& c) -> StorageResult<std::optional<ConnectionRecord>> {
    auto stmt = c.prepare(kFindCurrentConnection);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(id, among_newest); !b) return std::unexpected(b.error());
    auto rows = read_rows<ConnectionRecord>(*stmt, read_connection_row);
    if (!rows) return std::unexpected(rows.error());
    if (rows->empty()) return std::nullopt;
    return std::move(rows->front());
  });
}

StorageResult<std::int64_t> count_connection_rows(Storage& store) {
  return count_rows(store, "SELECT COUNT(*) FROM connections");
}

StorageResult<std::int64_t> count_history_rows(Storage& store) {
  return count_rows(store, "SELECT COUNT(*) FROM connection_history");
}

StorageResult<void> replace_live_snapshot(Storage& store, const std::vector<ConnectionRecord>& records) {
  return store.with_connection([&](Connection& c) -> StorageResult<void> {
    // Reads before it writes: begun IMMEDIATE (see Transaction).
    auto tx = Transaction::begin_immediate(c);
    if (!tx) return std::unexpected(tx.error());

    // The snapshot is brought to the new list row by row rather than emptied
    // and filled again: a connection that stays only gets its new time, so a
    // pass over steady connections rewrites neither their other columns nor
    // any index but the time's. The result is the one of emptying the table
    // and inserting the list in order, row order included (rows of one time
    // list in row order, which is then the list's, a repeated id at its last
    // place).
    auto old_rows = c.prepare("SELECT id, rowid FROM connections");
    if (!old_rows) return std::unexpected(old_rows.error());
    std::unordered_map<std::string, std::int64_t> old_rowid;
    for (;;) {
      auto more = old_rows->step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      auto id = old_rows->get<std::string>(0);
      if (!id) return std::unexpected(id.error());
      auto rowid = old_rows->get<std::int64_t>(1);
      if (!rowid) return std::unexpected(rowid.error());
      old_rowid.emplace(std::move(*id), *rowid);
    }

    // The records that end in the table, in their final order: each id with
    // its last record, at the place of that record.
    std::unordered_map<std::string_view, std::size_t> last_of;
    last_of.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) last_of[records[i].id] = i;
    std::vector<const ConnectionRecord*> final_rows;
    final_rows.reserve(last_of.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (last_of[records[i].id] == i) final_rows.push_back(&records[i]);
    }
    // The longest head of that order whose rows exist with rising row ids
    // keeps its rows; from the first row that breaks it on, rows are
    // inserted afresh, after every row there is.
    std::size_t kept = 0;
    for (std::int64_t previous = std::numeric_limits<std::int64_t>::min(); kept < final_rows.size(); ++kept) {
      const auto it = old_rowid.find(final_rows[kept]->id);
      if (it == old_rowid.end() || it->second <= previous) break;
      previous = it->second;
    }

    auto touch = c.prepare(kTouchConnection);
    if (!touch) return std::unexpected(touch.error());
    auto update = c.prepare(kUpdateConnection);
    if (!update) return std::unexpected(update.error());
    auto insert = c.prepare(kInsertConnection);
    if (!insert) return std::unexpected(insert.error());
    auto touch_history = c.prepare(kTouchHistory);
    if (!touch_history) return std::unexpected(touch_history.error());
    auto upsert = c.prepare(kUpsertHistory);
    if (!upsert) return std::unexpected(upsert.error());

    // Binds id, timestamp and the connection columns, runs the statement and
    // tells whether it changed a row.
    auto run = [&](Statement& s, const ConnectionRecord& rec, bool twice) -> StorageResult<bool> {
      StorageResult<void> ok = s.bind(1, rec.id);
      if (ok) ok = s.bind(2, rec.timestamp);
      if (ok && twice) ok = s.bind(3, rec.timestamp);
      if (ok) ok = bind_connection_fields(s, twice ? 4 : 3, rec);
      if (ok) ok = s.run();
      if (ok) ok = s.reset();
      if (!ok) return std::unexpected(ok.error());
      return c.changes() > 0;
    };

    std::unordered_set<std::string_view> staying;
    staying.reserve(final_rows.size());
    for (std::size_t i = 0; i < final_rows.size(); ++i) {
      const ConnectionRecord& rec = *final_rows[i];
      staying.insert(rec.id);
      if (i < kept) {
        // A row that already holds every value but the time only gets the
        // time; any other row is updated whole, in its place.
        auto touched = run(*touch, rec, false);
        if (!touched) return std::unexpected(touched.error());
        if (!*touched) {
          if (auto r = run(*update, rec, false); !r) return std::unexpected(r.error());
        }
      } else {
        if (auto r = c.execute("DELETE FROM connections WHERE id = ?1", rec.id); !r) {
          return std::unexpected(r.error());
        }
        if (auto r = run(*insert, rec, false); !r) return std::unexpected(r.error());
      }
    }
    for (const auto& [id, rowid] : old_rowid) {
      if (staying.contains(id)) continue;
      if (auto r = c.execute("DELETE FROM connections WHERE id = ?1", id); !r) return std::unexpected(r.error());
    }

    // The history counts every record, repeated ids included: an active row
    // whose values are those of the record only counts the sighting; the
    // full upsert does the rest.
    for (const ConnectionRecord& rec : records) {
      auto counted = run(*touch_history, rec, false);
      if (!counted) return std::unexpected(counted.error());
      if (!*counted) {
        if (auto r = run(*upsert, rec, true); !r) return std::unexpected(r.error());
      }
    }
    // Only what left the snapshot goes inactive; rows still in it were set
    // active by their upsert, so steady connections never move in the
    // is_active index.
    if (auto r = c.execute(
            "UPDATE connection_history SET is_active = 0"
            " WHERE is_active = 1 AND id NOT IN (SELECT id FROM connections)");
        !r) {
      return std::unexpected(r.error());
    }
    return tx->commit();
  });
}

StorageResult<std::vector<HistoryRow>> query_history(Storage& store, const HistoryQuery& q) {
  std::string sql(kSelectHistory);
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
  if (q.since_ms) {
    sql += " AND last_seen >= ?";
    params.emplace_back(*q.since_ms);
  }
  sql += " ORDER BY last_seen DESC LIMIT ?";
  params.emplace_back(q.limit);

  return store.with_connection([&](Connection& c) -> StorageResult<std::vector<HistoryRow>> {
    auto stmt = c.prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_values(params); !b) return std::unexpected(b.error());
    return read_rows<HistoryRow>(*stmt, read_history_row);
  });
}

}  // namespace pelvorn::storage
