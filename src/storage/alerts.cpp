/*
 * Keeps security alerts in one SQLite table and tells which connection ids already have a history
 * row. Inserts go through the store's write path, queries through its read path, and the user's
 * acknowledgements through the durable connection. Rows are read by column position, which ties
 * the shared column list to the row reader. Errors from any step are passed back to the caller as
 * they came.
 */
#include "storage/alerts.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>

namespace pelvorn::storage {

namespace {

// Each statement has IF NOT EXISTS, so the batch can run again on an existing database. The
// primary key on id is what lets a repeated insert be ignored. The indexes on read and category
// carry the timestamp in descending order, as the load query sorts it.
constexpr std::string_view kAlertsSchema = R"sql(
CREATE TABLE IF NOT EXISTS security_alerts (
  id TEXT PRIMARY KEY NOT NULL,
  timestamp INTEGER NOT NULL,
  category TEXT NOT NULL,
  severity TEXT NOT NULL,
  title TEXT NOT NULL,
  detail TEXT NOT NULL,
  read INTEGER NOT NULL DEFAULT 0,
  process_name TEXT,
  executable_path TEXT,
  remote_ip TEXT,
  remote_port INTEGER,
  protocol TEXT,
  domain TEXT,
  ask_id TEXT,
  connection_id TEXT
);
CREATE INDEX IF NOT EXISTS idx_security_alerts_timestamp ON security_alerts(timestamp DESC);
CREATE INDEX IF NOT EXISTS idx_security_alerts_read ON security_alerts(read, timestamp DESC);
CREATE INDEX IF NOT EXISTS idx_security_alerts_category ON security_alerts(category, timestamp DESC);
)sql";

// The order is a contract with read_alert_row, which reads these columns as 0 to 14. Add new
// columns at the end, or renumber the reader along with the list.
constexpr std::string_view kAlertColumns =
    "id, timestamp, category, severity, title, detail, read, process_name, executable_path, remote_ip, "
    "remote_port, protocol, domain, ask_id, connection_id";

// Ids per lookup statement; SQLite builds before 3.32 accept 999 host
// parameters, later ones 32766.
constexpr std::size_t kIdsPerStatement = 500;

// Turns one row selected with kAlertColumns into an alert. A column that cannot be read as its
// expected type fails the whole row, so no half-filled alert is returned.
StorageResult<SecurityAlert> read_alert_row(const Statement& s) {
  SecurityAlert a;
  auto text = [&](int col, std::string& out) -> StorageResult<void> {
    auto v = s.get<std::string>(col);
    if (!v) return std::unexpected(v.error());
    out = std::move(*v);
    return {};
  };
  // Unlike the helper above, this one accepts NULL and leaves the field empty.
  auto optional_text = [&](int col, std::optional<std::string>& out) -> StorageResult<void> {
    auto v = s.get<std::optional<std::string>>(col);
    if (!v) return std::unexpected(v.error());
    out = std::move(*v);
    return {};
  };

  // The first error stays in ok: each later read is skipped once it is set, and the check after
  // the group returns it.
  StorageResult<void> ok = text(0, a.id);
  if (ok) {
    auto ts = s.get<std::int64_t>(1);
    if (!ts) return std::unexpected(ts.error());
    a.timestamp = *ts;
  }
  std::string category;
  std::string severity;
  if (ok) ok = text(2, category);
  if (ok) ok = text(3, severity);
  if (ok) ok = text(4, a.title);
  if (ok) ok = text(5, a.detail);
  if (!ok) return std::unexpected(ok.error());
  a.category = parse_alert_category(category);
  a.severity = parse_alert_severity(severity);

  auto read = s.get<std::int64_t>(6);
  if (!read) return std::unexpected(read.error());
  a.read = *read != 0;

  ok = optional_text(7, a.process_name);
  if (ok) ok = optional_text(8, a.executable_path);
  if (ok) ok = optional_text(9, a.remote_ip);
  if (!ok) return std::unexpected(ok.error());
  auto port = s.get<std::optional<std::int64_t>>(10);
  if (!port) return std::unexpected(port.error());
  // Clamped before narrowing, so an out-of-range number does not wrap: 70000 becomes 65535 and -1
  // becomes 0. A NULL leaves the port unset.
  if (*port) a.remote_port = static_cast<std::uint16_t>(std::clamp<std::int64_t>(**port, 0, 65535));
  ok = optional_text(11, a.protocol);
  if (ok) ok = optional_text(12, a.domain);
  if (ok) ok = optional_text(13, a.ask_id);
  if (ok) ok = optional_text(14, a.connection_id);
  if (!ok) return std::unexpected(ok.error());
  return a;
}

StorageResult<std::string> read_id_row(const Statement& s) { return s.get<std::string>(0); }

// Shared by the single and the batch insert. The values follow the order of the column list in the
// statement, so both must change together.
StorageResult<bool> insert_alert_row(Connection& c, const SecurityAlert& a) {
  auto changed = c.execute(
      "INSERT OR IGNORE INTO security_alerts (id, timestamp, category, severity, title, detail, read, "
      "process_name, executable_path, remote_ip, remote_port, protocol, domain, ask_id, connection_id) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)",
      a.id, a.timestamp, to_text(a.category), to_text(a.severity), a.title, a.detail,
      static_cast<std::int64_t>(a.read ? 1 : 0), a.process_name, a.executable_path, a.remote_ip, a.remote_port,
      a.protocol, a.domain, a.ask_id, a.connection_id);
  if (!changed) return std::unexpected(changed.error());
  // OR IGNORE makes an existing id a success with no changed row, so false means a duplicate and
  // not an error.
  return *changed > 0;
}

}  // namespace

StorageResult<void> init_alerts_schema(Storage& store) {
  return store.write([](Connection& c) { return c.execute_batch(kAlertsSchema); });
}

StorageResult<bool> insert_security_alert(Storage& store, const SecurityAlert& a) {
  return store.write([&](Connection& c) { return insert_alert_row(c, a); });
}

StorageResult<std::vector<bool>> insert_security_alerts(Storage& store, const std::vector<SecurityAlert>& alerts) {
  // An empty batch returns before any transaction is opened.
  if (alerts.empty()) return std::vector<bool>{};
  return store.write([&](Connection& c) -> StorageResult<std::vector<bool>> {
    // An immediate transaction takes SQLite's write lock at the start, so contention shows up here
    // and not at the first insert.
    auto tx = Transaction::begin_immediate(c);
    if (!tx) return std::unexpected(tx.error());
    std::vector<bool> added;
    added.reserve(alerts.size());
    for (const SecurityAlert& a : alerts) {
      auto inserted = insert_alert_row(c, a);
      // Some SQLite errors roll the transaction back by themselves, so the commit is tried only
      // while one is still open. The caller gets the insert's error, whatever the commit does.
      if (!inserted) {
        // What was stored before the failure stays stored, as it would
        // have with one commit per alert.
        if (c.in_transaction()) (void)tx->commit();
        return std::unexpected(inserted.error());
      }
      // Rows inserted earlier in the batch count too: for new ids x, y, x the answer is true,
      // true, false.
      added.push_back(*inserted);
    }
    if (auto r = tx->commit(); !r) return std::unexpected(r.error());
    return added;
  });
}

StorageResult<std::vector<SecurityAlert>> load_security_alerts(Storage& store, std::int64_t limit,
                                                               const std::optional<std::string>& category,
                                                               bool unread_only) {
  std::string sql = "SELECT ";
  sql += kAlertColumns;
  // The constant condition lets each optional filter be appended with AND, whichever of them are
  // present.
  sql += " FROM security_alerts WHERE 1=1";
  std::vector<SqlValue> params;
  if (unread_only) sql += " AND read = 0";
  if (category) {
    sql += " AND category = ?1";
    params.emplace_back(*category);
  }
  // The limit takes the next free parameter: ?2 after a category, ?1 without one. The order of
  // params must match this numbering.
  sql += category ? " ORDER BY timestamp DESC LIMIT ?2" : " ORDER BY timestamp DESC LIMIT ?1";
  params.emplace_back(limit);

  return store.read([&](const StoreRead& c) -> StorageResult<std::vector<SecurityAlert>> {
    auto stmt = c.prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_values(params); !b) return std::unexpected(b.error());
    return read_rows<SecurityAlert>(*stmt, read_alert_row);
  });
}

StorageResult<bool> mark_alert_read(Storage& store, const std::string& id) {
  return store.with_durable_connection([&](Connection& c) -> StorageResult<bool> {
    // The test on read makes a second call for the same alert return false, just like an unknown
    // id.
    auto changed = c.execute("UPDATE security_alerts SET read = 1 WHERE id = ?1 AND read = 0", id);
    if (!changed) return std::unexpected(changed.error());
    return *changed > 0;
  });
}

StorageResult<std::uint64_t> mark_all_alerts_read(Storage& store, const std::optional<std::string>& category) {
  return store.with_durable_connection([&](Connection& c) -> StorageResult<std::uint64_t> {
    auto changed = category
                       ? c.execute("UPDATE security_alerts SET read = 1 WHERE read = 0 AND category = ?1", *category)
                       : c.execute("UPDATE security_alerts SET read = 1 WHERE read = 0");
    if (!changed) return std::unexpected(changed.error());
    return static_cast<std::uint64_t>(*changed);
  });
}

StorageResult<std::int64_t> count_unread_alerts(Storage& store) {
  return store.read(
      [](const StoreRead& c) { return query_count(c, "SELECT COUNT(*) FROM security_alerts WHERE read = 0"); });
}

// Sorts the records into three groups: ids the live snapshot vouches for, ids to look up, and
// repeats of the latter. Take ids a, b, a, c with c known live and only a in the history: c is
// held at once, a and b are queried, and the second a copies the first, giving true, false, true,
// true.
StorageResult<std::vector<bool>> history_holds(Storage& store, const std::vector<ConnectionRecord>& records) {
  const std::size_t count = records.size();
  std::vector<bool> held(count);
  if (count == 0) return held;

  return store.read([&](const StoreRead& c) -> StorageResult<std::vector<bool>> {
    // While the history is as the last pass left it, every id of the live
    // snapshot has its row; only the others are looked up, each once.
    const LiveSnapshot& live = c.live();
    auto versions = c.file_versions();
    if (!versions) return std::unexpected(versions.error());
    // When the file versions do not match, the snapshot proves nothing and every distinct id goes
    // to the database.
    const bool known = live.history_known(*versions);
    // The keys are views into records, which outlives this call, so no id is copied.
    std::unordered_map<std::string_view, std::size_t> asked;  // id, its first record
    std::vector<std::string_view> unique;
    std::vector<std::pair<std::size_t, std::size_t>> repeats;  // place, first place
    for (std::size_t i = 0; i < count; ++i) {
      const std::string_view id = records[i].id;
      if (known && live.position(id)) {
        held[i] = true;
        continue;
      }
      if (auto [it, fresh] = asked.try_emplace(id, i); fresh) {
        unique.push_back(id);
      } else {
        repeats.emplace_back(i, it->second);
      }
    }
    // With 1200 distinct ids the chunks hold 500, 500 and 200.
    for (std::size_t start = 0; start < unique.size(); start += kIdsPerStatement) {
      const std::size_t n = std::min(kIdsPerStatement, unique.size() - start);
      std::string sql = "SELECT id FROM connection_history WHERE id IN (";
      // Builds one numbered placeholder per id, such as ?1, ?2, ?3 for three. The numbers start at
      // 1 in each chunk, which is why the bind below uses i + 1.
      for (std::size_t i = 1; i <= n; ++i) {
        if (i > 1) sql += ", ";
        sql += "?" + std::to_string(i);
      }
      sql += ")";
      auto stmt = c.prepare(sql);
      if (!stmt) return std::unexpected(stmt.error());
      for (std::size_t i = 0; i < n; ++i) {
        if (auto b = stmt->bind(static_cast<int>(i + 1), unique[start + i]); !b) return std::unexpected(b.error());
      }
      auto chunk = read_rows<std::string>(*stmt, read_id_row);
      if (!chunk) return std::unexpected(chunk.error());
      // Only ids that exist come back, in no promised order, so each is mapped to its record
      // through asked. Ids without a row keep their initial false.
      for (const std::string& id : *chunk) {
        if (const auto it = asked.find(id); it != asked.end()) held[it->second] = true;
      }
    }
    // Must follow the last chunk, because only then is the first place's answer final.
    for (const auto& [i, first] : repeats) held[i] = held[first];
    return held;
  });
}

}  // namespace pelvorn::storage
