#include "storage/storage.hpp"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>
#include <system_error>

#include "platform/paths.hpp"
#include "storage/alerts.hpp"
#include "storage/connection_columns.hpp"
#include "storage/dns.hpp"
#include "storage/firewall.hpp"
#include "storage/retention.hpp"
#include "storage/signature.hpp"
#include "storage/snapshot.hpp"
#include "storage/text_fold.hpp"

namespace pelvorn::storage {

namespace {

// The schema, in three pieces around the two tables whose value columns
// are those of a connection (connection_columns.hpp).
constexpr std::string_view kSchemaStart = R"sql(
CREATE TABLE IF NOT EXISTS meta (
  key TEXT PRIMARY KEY NOT NULL,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS connections )sql";

constexpr std::string_view kSchemaMiddle = R"sql(;
CREATE INDEX IF NOT EXISTS idx_connections_timestamp ON connections(timestamp DESC);
CREATE INDEX IF NOT EXISTS idx_connections_process ON connections(process_name);
CREATE TABLE IF NOT EXISTS traffic_samples (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  timestamp INTEGER NOT NULL,
  download_bps INTEGER NOT NULL,
  upload_bps INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_traffic_samples_timestamp ON traffic_samples(timestamp ASC);
-- A second index over the samples cost one more written page on every
-- sample and saved the chart read little (rows arrive in time order, so the
-- table visit is sequential); stores that have it lose it.
DROP INDEX IF EXISTS idx_traffic_samples_rates;
CREATE TABLE IF NOT EXISTS connection_history (
  id TEXT PRIMARY KEY NOT NULL,
  first_seen INTEGER NOT NULL,
  last_seen INTEGER NOT NULL,
  is_active INTEGER NOT NULL DEFAULT 0,
  hit_count INTEGER NOT NULL DEFAULT 1,
  )sql";

constexpr std::string_view kSchemaEnd = R"sql(
);
CREATE INDEX IF NOT EXISTS idx_history_last_seen ON connection_history(last_seen DESC);
CREATE INDEX IF NOT EXISTS idx_history_process ON connection_history(process_name);
CREATE INDEX IF NOT EXISTS idx_history_active ON connection_history(is_active);
)sql";

std::string main_schema() {
  std::string schema(kSchemaStart);
  schema += connections_table_columns();
  schema += kSchemaMiddle;
  schema += connection_column_definitions();
  schema += kSchemaEnd;
  return schema;
}

// SQLite takes file names as UTF-8 text without NUL characters.
StorageResult<std::string> path_text(const std::filesystem::path& path) {
  auto exact = platform::exact_path_text(path);
  if (!exact) return std::unexpected(StorageError::sqlite("invalid path: " + exact.error()));
  std::string text = std::move(*exact);
  if (text.find('\0') != std::string::npos) {
    return std::unexpected(StorageError::sqlite("invalid path: holds a NUL character"));
  }
  return text;
}

// The times the passes write at rest, every few seconds: held back with the
// passes' other writes (a crash may take the last minute of them back, and
// the next pass writes them again).
bool is_held_status_key(std::string_view key) { return key == "last_refresh" || key == "last_traffic_sample"; }
// Status written once a run (or rewritten with the value it has, which
// writes nothing): written at once, synced with the passes' writes. Every
// other key is a setting the user changed.
bool is_status_key(std::string_view key) {
  return key == "live_collector" || key == "traffic_sampler" || key == "seeded";
}

}  // namespace

void Storage::check_not_poisoned() const {
  if (poisoned_) {
    std::fputs("db lock\n", stderr);
    std::abort();
  }
}

StorageError Storage::store_file_gone() const {
  const auto text = path_text(path_);
  const std::string file = text ? *text : std::string("pelvorn.db");
  const StoreFileFault fault = watch_ ? watch_->fault() : StoreFileFault::replaced;
  const std::string what = fault == StoreFileFault::truncated ? "the store file " + file + " was cut short"
                           : fault == StoreFileFault::log_gone
                               ? "the store file's log " + file + "-wal was deleted or replaced"
                               : "the store file " + file + " was deleted or replaced";
  return StorageError::io(what + " while Pelvorn ran; nothing is stored until Pelvorn starts again");
}

void Storage::watch_file() {
  std::lock_guard lock(mutex_);
  const auto text = path_text(path_);
  if (!text) return;
  watch_.emplace(*text);
  watch_->record();
  sqlite3_commit_hook(conn_.raw(), &Storage::before_commit, this);
}

int Storage::before_commit(void* self) {
  auto& store = *static_cast<Storage*>(self);
  if (store.watch_->check(store.conn_.file_has_moved()) == StoreFileFault::none) return 0;
  ++store.refused_commits_;
  return 1;  // the commit becomes a rollback
}

bool Storage::after_refusal() {
  if (fault_handled_) return false;
  fault_handled_ = true;
  // What the log holds goes into the store file this connection has open,
  // and the log is emptied: a file moved over the path is not given this
  // one's pages at the next start, and a store whose log was deleted keeps
  // everything that was stored before. A file cut short is not written
  // into: its own pages are gone, and this one's would make it neither.
  if (watch_->fault() != StoreFileFault::truncated && !conn_.in_transaction()) {
    sqlite3_commit_hook(conn_.raw(), nullptr, nullptr);
    (void)sqlite3_wal_checkpoint_v2(conn_.raw(), "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    sqlite3_commit_hook(conn_.raw(), &Storage::before_commit, this);
  }
  return true;
}

StorageResult<void> set_durable_commits(Connection& c, bool durable) {
  return c.execute_batch(durable ? "PRAGMA synchronous = FULL;" : "PRAGMA synchronous = NORMAL;");
}

StorageResult<void> set_page_cache_kib(Connection& c, int kib) {
  // A negative cache_size counts KiB instead of pages.
  return c.execute_batch("PRAGMA cache_size = -" + std::to_string(kib) + ";");
}

StorageResult<StorageHandle> open_database(const std::filesystem::path& path) {
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(StorageError::io(ec.message()));
  }
  auto text = path_text(path);
  if (!text) return std::unexpected(text.error());
  auto conn = Connection::open(*text);
  if (!conn) return std::unexpected(conn.error());
  // In WAL mode synchronous = NORMAL keeps the database consistent through a
  // crash or power loss (only the last commits may be lost) and syncs at
  // checkpoints only, instead of after every commit of the sampler and the
  // monitor. The writes a user asks for are made durable one by one
  // (Storage::with_durable_connection).
  if (auto r = conn->execute_batch(
          "PRAGMA journal_mode = WAL;\nPRAGMA synchronous = NORMAL;\nPRAGMA foreign_keys = ON;");
      !r) {
    return std::unexpected(r.error());
  }
  // The history search reads the whole history table; a page cache that
  // holds it saves a system call per page on every search and pass.
  if (auto r = set_page_cache_kib(*conn, kPageCacheKiB); !r) return std::unexpected(r.error());
  if (auto r = register_text_functions(*conn); !r) return std::unexpected(r.error());
  auto store = std::make_shared<Storage>(std::move(*conn), path);
  if (auto r = init_schema(*store); !r) return std::unexpected(r.error());
  if (auto r = init_live_snapshot(*store); !r) return std::unexpected(r.error());
  if (auto r = ensure_retention_defaults(*store); !r) return std::unexpected(r.error());
  store->watch_file();
  return store;
}

StorageResult<Statement> StoreRead::prepare(std::string_view sql) const {
  auto stmt = c_.prepare(sql);
  if (stmt && !sqlite3_stmt_readonly(stmt->raw())) {
    return std::unexpected(StorageError::sqlite("read only: " + std::string(sql)));
  }
  return stmt;
}

StorageResult<void> Storage::watch_history() {
  return with_connection([&](Connection& c) { return attach_live_snapshot(c, live_); });
}

StorageResult<void> init_schema(Storage& store) {
  auto main = store.write([](Connection& c) { return c.execute_batch(main_schema()); });
  if (!main) return main;
  for (auto step : {&init_firewall_schema, &init_alerts_schema, &init_dns_schema, &init_signature_schema}) {
    if (auto r = step(store); !r) return r;
  }
  return {};
}

StorageResult<std::optional<std::string>> get_meta(Storage& store, std::string_view key) {
  return store.read([&](const StoreRead& c) -> StorageResult<std::optional<std::string>> {
    auto stmt = c.prepare("SELECT value FROM meta WHERE key = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    auto stored = query_single_text(*stmt, key);
    const DeferredWrites::HeldStatus* held = c.held().status(key);
    if (!stored || !held) return stored;
    auto others = c.others_wrote();
    if (!others) return std::unexpected(others.error());
    return std::optional<std::string>(DeferredWrites::status_with(*held, *stored, *others));
  });
}

StorageResult<void> upsert_meta(Storage& store, std::string_view key, std::string_view value) {
  if (is_held_status_key(key)) {
    return store.with_pass([&](Connection&, DeferredWrites& held, LiveSnapshot&) -> StorageResult<void> {
      held.set_status(key, value);
      return {};
    });
  }
  const auto write = [&](Connection& c) -> StorageResult<void> {
    auto r = c.execute(kUpsertMeta, key, value);
    if (!r) return std::unexpected(r.error());
    return {};
  };
  if (is_status_key(key)) return store.write(write);
  return store.with_durable_connection(write);
}

StorageResult<void> upsert_meta_together(Storage& store, std::initializer_list<MetaEntry> entries) {
  for (const MetaEntry& e : entries) {
    if (is_status_key(e.key) || is_held_status_key(e.key)) {
      return std::unexpected(StorageError::sqlite("status key " + std::string(e.key) + " is not a setting"));
    }
  }
  return store.with_durable_connection([&](Connection& c) -> StorageResult<void> {
    auto tx = Transaction::begin_immediate(c);
    if (!tx) return std::unexpected(tx.error());
    for (const MetaEntry& e : entries) {
      if (auto r = c.execute(kUpsertMeta, e.key, e.value); !r) return std::unexpected(r.error());
    }
    return tx->commit();
  });
}

StorageResult<bool> is_seeded(Storage& store) {
  return store.read([](const StoreRead& c) -> StorageResult<bool> {
    auto stmt = c.prepare("SELECT value FROM meta WHERE key = 'seeded'");
    if (!stmt) return std::unexpected(stmt.error());
    auto v = query_single_text(*stmt);
    if (!v) return std::unexpected(v.error());
    return *v && **v == "1";
  });
}

StorageResult<void> flush_deferred_writes(Storage& store) {
  return store.with_flushed_connection([](Connection&) -> StorageResult<void> { return {}; });
}

StorageResult<void> write_held_before_exit(Storage& store) { return store.write_held_from_now(); }

StorageResult<void> ensure_meta_default(Storage& store, std::string_view key, std::string_view value) {
  auto existing = get_meta(store, key);
  if (!existing) return std::unexpected(existing.error());
  if (*existing) return {};
  return upsert_meta(store, key, value);
}

StorageResult<std::int64_t> count_rows(Storage& store, std::string_view sql) {
  return store.read([&](const StoreRead& c) -> StorageResult<std::int64_t> {
    auto stmt = c.prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(StorageError::sqlite("Query returned no rows"));
    return stmt->get<std::int64_t>(0);
  });
}

StorageResult<std::int64_t> count_table_rows(Storage& store, std::string_view table,
                                             const std::function<std::int64_t(const DeferredWrites&)>& held_rows) {
  // About a millisecond of a warm table per chunk; a cold one reads its
  // pages from disk, still well inside the clean-up's hold.
  constexpr std::int64_t kChunkRows = 20'000;
  const std::string sql = "SELECT COUNT(*), MAX(rowid) FROM (SELECT rowid FROM " + std::string(table) +
                          " WHERE rowid > ?1 ORDER BY rowid LIMIT ?2)";
  std::int64_t total = 0;
  std::int64_t after = std::numeric_limits<std::int64_t>::min();
  for (;;) {
    auto chunk = store.read([&](const StoreRead& c) -> StorageResult<std::pair<std::int64_t, std::int64_t>> {
      auto stmt = c.prepare(sql);
      if (!stmt) return std::unexpected(stmt.error());
      if (auto b = stmt->bind_all(after, kChunkRows); !b) return std::unexpected(b.error());
      auto row = stmt->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) return std::unexpected(StorageError::sqlite("Query returned no rows"));
      auto n = stmt->get<std::int64_t>(0);
      if (!n) return std::unexpected(n.error());
      auto last = stmt->get<std::optional<std::int64_t>>(1);
      if (!last) return std::unexpected(last.error());
      (void)stmt->reset();
      // The last chunk ends at the table's end: no held row is written
      // before the count is read.
      if (*n < kChunkRows && held_rows) *n += held_rows(c.held());
      return std::pair{*n, last->value_or(after)};
    });
    if (!chunk) return std::unexpected(chunk.error());
    total += chunk->first;
    if (chunk->second == after || chunk->first < kChunkRows) return total;
    after = chunk->second;
  }
}

}  // namespace pelvorn::storage
