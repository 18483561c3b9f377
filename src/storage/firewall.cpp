/*
 * Keeps the firewall's rules, its audit log, the asks waiting for an answer and the mode and
 * profile settings. Rules are found by the key that firewall_app_key makes from a process name and
 * optional path, with a fallback from the path's key to the name's; closing asks follows the same
 * order of precedence. Rule changes, audit entries and answers to asks go through
 * with_durable_connection, while new asks use the plain write. The tables must exist before the
 * other functions run, and a rule must be stored before resolve_app_asks can close asks for it.
 */
#include "storage/firewall.hpp"

#include <string>

namespace pelvorn::storage {

namespace {

// Each statement has IF NOT EXISTS, so the batch can run again on a database that already has the
// tables. Answered asks stay as rows with resolved = 1, and their ids therefore remain taken. The
// index on resolved and timestamp matches the query of load_pending_asks: one value of resolved,
// newest first.
constexpr std::string_view kFirewallSchema = R"sql(
CREATE TABLE IF NOT EXISTS firewall_rules (
  id TEXT PRIMARY KEY NOT NULL,
  process_name TEXT NOT NULL,
  executable_path TEXT,
  inbound_action TEXT NOT NULL,
  outbound_action TEXT NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_firewall_rules_process ON firewall_rules(process_name);
CREATE TABLE IF NOT EXISTS firewall_audit (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  timestamp INTEGER NOT NULL,
  action TEXT NOT NULL,
  detail TEXT NOT NULL,
  process_name TEXT,
  executable_path TEXT
);
CREATE INDEX IF NOT EXISTS idx_firewall_audit_timestamp ON firewall_audit(timestamp DESC);
CREATE TABLE IF NOT EXISTS firewall_pending_asks (
  id TEXT PRIMARY KEY NOT NULL,
  timestamp INTEGER NOT NULL,
  process_name TEXT NOT NULL,
  executable_path TEXT,
  remote_ip TEXT NOT NULL,
  remote_port INTEGER NOT NULL,
  protocol TEXT NOT NULL,
  direction TEXT NOT NULL,
  resolved INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_firewall_pending_resolved ON firewall_pending_asks(resolved, timestamp DESC);
)sql";

// read_firewall_rule_row reads these columns by position, so a change to the order here must be
// made there too.
constexpr std::string_view kRuleColumns =
    "SELECT id, process_name, executable_path, inbound_action, outbound_action, updated_at FROM firewall_rules";

// The two actions are stored as text, so they are read into local strings first and converted only
// once the whole row has been read.
StorageResult<AppFirewallRule> read_firewall_rule_row(const Statement& s) {
  AppFirewallRule r;
  std::string inbound;
  std::string outbound;
  if (auto ok = read_columns(s, r.id, r.process_name, r.executable_path, inbound, outbound, r.updated_at); !ok) {
    return std::unexpected(ok.error());
  }
  r.inbound = rule_action_from_stored(inbound);
  r.outbound = rule_action_from_stored(outbound);
  return r;
}

StorageResult<FirewallAuditEntry> read_audit_row(const Statement& s) {
  FirewallAuditEntry e;
  std::int64_t id = 0;
  if (auto ok = read_columns(s, id, e.timestamp, e.action, e.detail, e.process_name, e.executable_path); !ok) {
    return std::unexpected(ok.error());
  }
  // SQLite integers are signed, hence the read as int64. The ids are assigned by AUTOINCREMENT,
  // which counts up from 1, so the cast keeps their value.
  e.id = static_cast<std::uint64_t>(id);
  return e;
}

// The resolved column is not part of the row read: the query has already limited it to 0.
StorageResult<PendingAsk> read_pending_ask_row(const Statement& s) {
  PendingAsk a;
  if (auto ok = read_columns(s, a.id, a.timestamp, a.process_name, a.executable_path, a.remote_ip, a.remote_port,
                             a.protocol, a.direction);
      !ok) {
    return std::unexpected(ok.error());
  }
  return a;
}

// Runs a select of rule rows with the given parameters.
template <class... Args>
StorageResult<std::vector<AppFirewallRule>> select_rules(const StoreRead& c, std::string_view tail, const Args&... args) {
  // The tail is appended as it stands, so it must begin with a space, as " WHERE id = ?1" does.
  // Values belong in args, which are bound to ?1 onwards in order, not in the tail.
  auto stmt = c.prepare(std::string(kRuleColumns) + std::string(tail));
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = stmt->bind_all(args...); !b) return std::unexpected(b.error());
  return read_rows<AppFirewallRule>(*stmt, read_firewall_rule_row);
}

// The name-keyed fallback applies only when a non-empty path was given.
bool has_path(std::optional<std::string_view> path) { return path && !path->empty(); }

}  // namespace

// Creates the tables first and then the two settings' defaults, stopping at the first error. The
// settings have no table in this batch; they go through the meta functions, which must be usable
// by the time this runs.
StorageResult<void> init_firewall_schema(Storage& store) {
  auto batch = store.write([](Connection& c) { return c.execute_batch(kFirewallSchema); });
  if (!batch) return batch;
  if (auto r = ensure_meta_default(store, "firewall_mode", stored_text(FirewallMode::AllowAll)); !r) return r;
  return ensure_meta_default(store, "firewall_profile", stored_text(FirewallProfile::Home));
}

// Either both settings are returned or an error is: a failure to read the profile discards the
// mode already read.
StorageResult<FirewallSettings> load_firewall_settings(Storage& store) {
  auto mode = get_meta(store, "firewall_mode");
  if (!mode) return std::unexpected(mode.error());
  auto profile = get_meta(store, "firewall_profile");
  if (!profile) return std::unexpected(profile.error());
  return FirewallSettings{firewall_mode_from_stored(*mode), firewall_profile_from_stored(*profile)};
}

StorageResult<FirewallSettings> save_firewall_settings(Storage& store, const FirewallSettings& settings) {
  // Both values are handed over in one call, so this function has no step between them at which
  // the mode is stored and the profile is not.
  if (auto r = upsert_meta_together(store, {{"firewall_mode", stored_text(settings.mode)},
                                             {"firewall_profile", stored_text(settings.profile)}});
      !r) {
    return std::unexpected(r.error());
  }
  return settings;
}

// The key decides between insert and update: a second call that yields the same key replaces the
// name, path, both actions and time of the existing row, so an application never has two rules
// under one key.
StorageResult<AppFirewallRule> upsert_firewall_rule(Storage& store, std::string_view process_name,
                                                    std::optional<std::string_view> executable_path,
                                                    RuleAction inbound, RuleAction outbound,
                                                    std::int64_t updated_at) {
  // The returned rule is the object whose values are bound below, so no second read is needed. An
  // empty path is stored as empty text and only an absent one as NULL.
  AppFirewallRule rule{firewall_app_key(process_name, executable_path),
                       std::string(process_name),
                       executable_path ? std::optional<std::string>(*executable_path) : std::nullopt,
                       inbound,
                       outbound,
                       updated_at};
  auto written = store.with_durable_connection([&](Connection& c) {
    return c.execute(
        "INSERT INTO firewall_rules (id, process_name, executable_path, inbound_action, outbound_action, updated_at)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(id) DO UPDATE SET process_name = excluded.process_name,"
        " executable_path = excluded.executable_path, inbound_action = excluded.inbound_action,"
        " outbound_action = excluded.outbound_action, updated_at = excluded.updated_at",
        rule.id, rule.process_name, rule.executable_path, stored_text(inbound), stored_text(outbound), updated_at);
  });
  if (!written) return std::unexpected(written.error());
  return rule;
}

StorageResult<std::optional<AppFirewallRule>> get_firewall_rule(Storage& store, std::string_view id) {
  auto rows = store.read([&](const StoreRead& c) { return select_rules(c, " WHERE id = ?1", id); });
  if (!rows) return std::unexpected(rows.error());
  // No rule under this id is a success holding an empty optional, not an error. Otherwise there is
  // exactly one row, as id is the primary key.
  if (rows->empty()) return std::optional<AppFirewallRule>{};
  return std::optional<AppFirewallRule>(std::move(rows->front()));
}

StorageResult<std::optional<AppFirewallRule>> find_app_rule(Storage& store, std::string_view process_name,
                                                            std::optional<std::string_view> executable_path) {
  auto by_key = get_firewall_rule(store, firewall_app_key(process_name, executable_path));
  // Three cases end here: the lookup failed, it found a rule, or there is no path to fall back
  // from. Only a path without a rule of its own goes on to the rule stored for the bare name.
  if (!by_key || *by_key || !has_path(executable_path)) return by_key;
  return get_firewall_rule(store, firewall_app_key(process_name, std::nullopt));
}

StorageResult<std::optional<AppFirewallRule>> delete_firewall_rule(Storage& store, std::string_view id) {
  // Read before deleting, because the DELETE reports only a row count while callers get the
  // removed rule back. A missing rule returns here without opening a durable write.
  auto rule = get_firewall_rule(store, id);
  if (!rule || !*rule) return rule;
  auto deleted = store.with_durable_connection(
      [&](Connection& c) { return c.execute("DELETE FROM firewall_rules WHERE id = ?1", id); });
  if (!deleted) return std::unexpected(deleted.error());
  return rule;
}

StorageResult<std::optional<AppFirewallRule>> delete_app_rule(Storage& store, std::string_view process_name,
                                                              std::optional<std::string_view> executable_path) {
  // Removes at most one rule per call. If both the path and the bare name have one, the path's
  // goes first and find_app_rule then answers with the name's; a second call removes that too, and
  // with it the rule for other paths of the same name.
  auto by_key = delete_firewall_rule(store, firewall_app_key(process_name, executable_path));
  if (!by_key || *by_key || !has_path(executable_path)) return by_key;
  return delete_firewall_rule(store, firewall_app_key(process_name, std::nullopt));
}

// Most recently updated first. SQLite takes a negative LIMIT as no limit, and 0 gives an empty
// list.
StorageResult<std::vector<AppFirewallRule>> load_firewall_rules(Storage& store, std::int64_t limit) {
  return store.read(
      [&](const StoreRead& c) { return select_rules(c, " ORDER BY updated_at DESC LIMIT ?1", limit); });
}

StorageResult<std::int64_t> count_firewall_rules(Storage& store) {
  return count_rows(store, "SELECT COUNT(*) FROM firewall_rules");
}

StorageResult<std::int64_t> append_firewall_audit(Storage& store, std::int64_t timestamp, std::string_view action,
                                                  std::string_view detail,
                                                  std::optional<std::string_view> process_name,
                                                  std::optional<std::string_view> executable_path) {
  return store.with_durable_connection([&](Connection& c) -> StorageResult<std::int64_t> {
    auto r = c.execute(
        "INSERT INTO firewall_audit (timestamp, action, detail, process_name, executable_path)"
        " VALUES (?1, ?2, ?3, ?4, ?5)",
        timestamp, action, detail, process_name, executable_path);
    if (!r) return std::unexpected(r.error());
    // Read inside the same callback, since the value belongs to the connection and a later insert
    // on it would replace it.
    return c.last_insert_rowid();
  });
}

// Newest first; the query sets no order among entries with equal timestamps.
StorageResult<std::vector<FirewallAuditEntry>> load_firewall_audit(Storage& store, std::int64_t limit) {
  return store.read([&](const StoreRead& c) -> StorageResult<std::vector<FirewallAuditEntry>> {
    auto stmt = c.prepare(
        "SELECT id, timestamp, action, detail, process_name, executable_path FROM firewall_audit"
        " ORDER BY timestamp DESC LIMIT ?1");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(limit); !b) return std::unexpected(b.error());
    return read_rows<FirewallAuditEntry>(*stmt, read_audit_row);
  });
}

StorageResult<bool> insert_pending_ask(Storage& store, const PendingAsk& ask) {
  auto added = store.write([&](Connection& c) {
    // OR IGNORE leaves a row with the same id untouched, even an answered one, so repeating an ask
    // neither reopens it nor changes its time. The row count is then 0 and the result false.
    return c.execute(
        "INSERT OR IGNORE INTO firewall_pending_asks (id, timestamp, process_name, executable_path, remote_ip,"
        " remote_port, protocol, direction, resolved) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 0)",
        ask.id, ask.timestamp, ask.process_name, ask.executable_path, ask.remote_ip, ask.remote_port, ask.protocol,
        ask.direction);
  });
  if (!added) return std::unexpected(added.error());
  return *added > 0;
}

// Answer i belongs to ids[i], repeated ids included: {x, y, x} with only x stored gives true,
// false, true. Answered asks count as recorded too, as the query does not look at resolved.
StorageResult<std::vector<bool>> pending_asks_recorded(Storage& store, std::span<const std::string_view> ids) {
  if (ids.empty()) return std::vector<bool>{};
  return store.read([&](const StoreRead& c) -> StorageResult<std::vector<bool>> {
    // Only reads: the transaction ends by rolling back.
    auto tx = c.begin();
    if (!tx) return std::unexpected(tx.error());
    auto stmt = c.prepare("SELECT 1 FROM firewall_pending_asks WHERE id = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    std::vector<bool> recorded;
    recorded.reserve(ids.size());
    for (const std::string_view id : ids) {
      if (auto b = stmt->bind_all(id); !b) return std::unexpected(b.error());
      auto row = stmt->step();
      if (!row) return std::unexpected(row.error());
      recorded.push_back(*row);
      // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
      // next id depends on this.
      if (auto reset = stmt->reset(); !reset) return std::unexpected(reset.error());
    }
    return recorded;
  });
}

StorageResult<std::vector<PendingAsk>> load_pending_asks(Storage& store, std::int64_t limit) {
  return store.read([&](const StoreRead& c) -> StorageResult<std::vector<PendingAsk>> {
    auto stmt = c.prepare(
        "SELECT id, timestamp, process_name, executable_path, remote_ip, remote_port, protocol, direction"
        " FROM firewall_pending_asks WHERE resolved = 0 ORDER BY timestamp DESC LIMIT ?1");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(limit); !b) return std::unexpected(b.error());
    return read_rows<PendingAsk>(*stmt, read_pending_ask_row);
  });
}

// True only for the call that closes the ask: the first changes one row, while a repeat or an
// unknown id changes none and gives false.
StorageResult<bool> resolve_pending_ask(Storage& store, std::string_view id) {
  auto changed = store.with_durable_connection([&](Connection& c) {
    return c.execute("UPDATE firewall_pending_asks SET resolved = 1 WHERE id = ?1 AND resolved = 0", id);
  });
  if (!changed) return std::unexpected(changed.error());
  return *changed > 0;
}

// Closes the open asks that the rule under this key now decides. The work is one transaction: an
// error at any ask returns before the commit, and the asks closed earlier in the loop are open
// again.
StorageResult<void> resolve_app_asks(Storage& store, std::string_view process_name,
                                     std::optional<std::string_view> executable_path) {
  // Rules are keyed without regard to ASCII case and a path-less rule also
  // decides applications whose own path has no rule, so the asks to close
  // are found by the same lookup that made them, not by comparing texts.
  const std::string key = firewall_app_key(process_name, executable_path);
  return store.with_durable_connection([&](Connection& c) -> StorageResult<void> {
    // Reads, then writes: another running copy's write in between would
    // fail a deferred transaction at its first UPDATE instead of waiting.
    auto tx = Transaction::begin_immediate(c);
    if (!tx) return std::unexpected(tx.error());
    auto rule_exists = c.prepare("SELECT 1 FROM firewall_rules WHERE id = ?1");
    if (!rule_exists) return std::unexpected(rule_exists.error());
    // Used for several ids on one prepared statement, so it resets first, clearing whatever the
    // previous lookup left before binding the new id.
    auto exists = [&](const std::string& id) -> StorageResult<bool> {
      if (auto r = rule_exists->reset(); !r) return std::unexpected(r.error());
      if (auto b = rule_exists->bind_all(id); !b) return std::unexpected(b.error());
      return rule_exists->step();
    };
    auto rule = exists(key);
    if (!rule) return std::unexpected(rule.error());
    // Without a stored rule nothing has been decided, so all asks stay open. No write has happened
    // yet, so leaving without a commit loses nothing.
    if (!*rule) return {};

    struct Open {
      std::string id;
      std::string process_name;
      std::optional<std::string> executable_path;
    };
    auto list = c.prepare("SELECT id, process_name, executable_path FROM firewall_pending_asks WHERE resolved = 0");
    if (!list) return std::unexpected(list.error());
    // The whole list is read into memory before the first UPDATE, so the loop does not change the
    // rows a running SELECT is walking through.
    auto open = read_rows<Open>(*list, [](const Statement& s) -> StorageResult<Open> {
      Open o;
      if (auto ok = read_columns(s, o.id, o.process_name, o.executable_path); !ok) return std::unexpected(ok.error());
      return o;
    });
    if (!open) return std::unexpected(open.error());

    for (const Open& ask : *open) {
      const std::string own = firewall_app_key(ask.process_name, ask.executable_path);
      // The simple case: the ask's own key is the rule's key.
      bool decided = own == key;
      // The fallback case: the rule is for the bare name and the ask has a path. If that path has
      // a rule of its own, that rule takes precedence and the ask stays open; if not, the name's
      // rule decides it. A rule for one path never closes an ask from a different path, since the
      // name's key must equal the rule's.
      if (!decided && has_path(ask.executable_path) && firewall_app_key(ask.process_name, std::nullopt) == key) {
        auto own_rule = exists(own);
        if (!own_rule) return std::unexpected(own_rule.error());
        decided = !*own_rule;
      }
      if (!decided) continue;
      auto r = c.execute("UPDATE firewall_pending_asks SET resolved = 1 WHERE id = ?1 AND resolved = 0", ask.id);
      if (!r) return std::unexpected(r.error());
    }
    // Needed for the updates to last: a transaction that ends without a commit is rolled back.
    return tx->commit();
  });
}

}  // namespace pelvorn::storage
