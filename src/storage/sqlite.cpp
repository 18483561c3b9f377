/*
 * Wraps the SQLite C interface in owning types that report failures as StorageResult values. A
 * Connection prepares statements, reusing an idle one of the same text from its StatementCache; a
 * Statement is bound, stepped and read by column, and on release goes back to that cache or is
 * finalized. Statements refer to the cache weakly, so one that outlives its connection finalizes
 * itself. A Transaction rolls back when destroyed unless its commit succeeded. Connections are
 * opened without SQLite's own mutex, so two threads must not use one at the same time.
 */
#include "storage/sqlite.hpp"

#include <sqlite3.h>

#include <limits>
#include <unordered_map>

namespace pelvorn::storage {

std::string format_storage_error(const StorageError& e) {
  switch (e.kind) {
    case StorageError::Kind::Sqlite: return "sqlite error: " + e.message;
    case StorageError::Kind::Io: return "io error: " + e.message;
    case StorageError::Kind::Json: return "json error: " + e.message;
  }
  return e.message;
}

namespace {

// The handle's message is more specific than the code's generic text, but it describes the latest
// failed call, so it has to be read before another call on the same handle.
StorageError db_error(sqlite3* db, int rc) {
  return StorageError::sqlite(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

StorageError column_type_error(sqlite3_stmt* stmt, int col, int type) {
  const char* name = sqlite3_column_name(stmt, col);
  return StorageError::sqlite(std::string("Invalid column type ") + type_name(type) + " at index: " +
                              std::to_string(col) + ", name: " + (name ? name : ""));
}

StorageError range_error(int col, std::int64_t v) {
  return StorageError::sqlite("Integer " + std::to_string(v) + " out of range at index " + std::to_string(col));
}

// Refuses a value T cannot hold instead of cutting it off: as std::uint8_t, 255 passes while 256
// and -1 give a range error.
template <class T>
StorageResult<T> narrow(const Statement& s, int col) {
  auto v = s.get<std::int64_t>(col);
  if (!v) return std::unexpected(v.error());
  // The upper bound is compared only when T's maximum is below that of int64_t; for a wider T no
  // stored integer could exceed it, and casting its maximum to int64_t would not keep the value.
  if (*v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
      (std::numeric_limits<T>::max() < static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) &&
       *v > static_cast<std::int64_t>(std::numeric_limits<T>::max()))) {
    return std::unexpected(range_error(col, *v));
  }
  return static_cast<T>(*v);
}

// NULL has to be caught first, because the plain get<T> treats it as a type error. A value of
// another wrong type still fails.
template <class T>
StorageResult<std::optional<T>> optional_of(const Statement& s, int col) {
  if (s.is_null(col)) return std::optional<T>{};
  auto v = s.get<T>(col);
  if (!v) return std::unexpected(v.error());
  return std::optional<T>(std::move(*v));
}

}  // namespace

// Idle statements by their SQL text. Texts composed at run time (lists of
// varying length) would grow it without end, so it keeps a bounded number
// of texts and one idle statement for each; a statement beyond that is
// finalized when it is released.
class StatementCache {
 public:
  // Counts texts, not idle statements: an entry stays with a null statement while its statement is
  // in use, and entries are not removed before the cache is destroyed.
  static constexpr std::size_t kMaxTexts = 128;

  // Slots whose statement is in use hold null, which sqlite3_finalize ignores.
  ~StatementCache() {
    for (auto& [sql, stmt] : idle_) sqlite3_finalize(stmt);
  }

  // Ownership passes to the caller and the slot is emptied. A second request for the same text
  // meanwhile gets nullptr, and prepare then compiles another statement.
  sqlite3_stmt* take(std::string_view sql) {
    const auto it = idle_.find(sql);
    if (it == idle_.end() || !it->second) return nullptr;
    return std::exchange(it->second, nullptr);
  }

  // Takes the statement back; false when there is no room for it.
  bool give_back(sqlite3_stmt* stmt) {
    const char* text = sqlite3_sql(stmt);
    if (!text) return false;
    // This view points into the statement's own copy of its text, so a new entry needs a
    // std::string of its own as key.
    const std::string_view sql(text);
    auto it = idle_.find(sql);
    if (it == idle_.end()) {
      if (idle_.size() >= kMaxTexts) return false;
      it = idle_.emplace(std::string(sql), nullptr).first;
    }
    // Happens when two statements of one text were in use together: the first one back fills the
    // slot, and the second is left to release() to finalize.
    if (it->second) return false;
    // Resetting ends a run that was left before its last row, which would otherwise keep its read
    // open. It does not clear bindings, so that is done separately to keep old values from the
    // next user.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    it->second = stmt;
    return true;
  }

 private:
  // Together with std::equal_to<>, is_transparent lets find() take a string_view without building
  // a std::string.
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, sqlite3_stmt*, Hash, std::equal_to<>> idle_;
};

// Finalizes the statement itself when the connection has dropped its cache or the cache refuses
// it. stmt_ ends null on each path, so releasing again does nothing.
void Statement::release() {
  if (!stmt_) return;
  if (auto cache = cache_.lock(); cache && cache->give_back(stmt_)) {
    stmt_ = nullptr;
    return;
  }
  sqlite3_finalize(std::exchange(stmt_, nullptr));
}

// Releases the statement held so far before taking the other's, and leaves the source null so that
// its destructor has nothing to release.
Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    release();
    stmt_ = std::exchange(o.stmt_, nullptr);
    db_ = o.db_;
    cache_ = std::move(o.cache_);
  }
  return *this;
}

Statement::~Statement() { release(); }

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

StorageResult<void> Statement::check(int rc) const {
  if (rc == SQLITE_OK) return {};
  return std::unexpected(db_error(db_, rc));
}

StorageResult<void> Statement::parameter_count_error(std::size_t given) const {
  return std::unexpected(StorageError::sqlite("Wrong number of parameters passed to query. Got " +
                                              std::to_string(given) + ", needed " +
                                              std::to_string(parameter_count())));
}

StorageResult<void> Statement::bind(int index, std::int64_t v) {
  return check(sqlite3_bind_int64(stmt_, index, v));
}

// SQLite integers are signed 64-bit, so anything above 9223372036854775807 is refused instead of
// being stored as a negative number.
StorageResult<void> Statement::bind(int index, std::uint64_t v) {
  if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::unexpected(StorageError::sqlite("integer " + std::to_string(v) + " is too large to store"));
  }
  return check(sqlite3_bind_int64(stmt_, index, static_cast<std::int64_t>(v)));
}

StorageResult<void> Statement::bind(int index, double v) { return check(sqlite3_bind_double(stmt_, index, v)); }

// SQLITE_TRANSIENT makes SQLite copy the text during the call, so the view need not outlive it.
StorageResult<void> Statement::bind(int index, std::string_view v) {
  return check(sqlite3_bind_text64(stmt_, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

StorageResult<void> Statement::bind(int index, std::nullopt_t) { return check(sqlite3_bind_null(stmt_, index)); }

// The count must match exactly, because SQLite would run with an unbound parameter as NULL and
// report nothing. Parameters are numbered from 1, so values[0] goes to index 1.
StorageResult<void> Statement::bind_values(const std::vector<SqlValue>& values) {
  if (static_cast<int>(values.size()) != parameter_count()) return parameter_count_error(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    auto r = std::visit([&](const auto& v) { return bind(static_cast<int>(i + 1), v); }, values[i]);
    if (!r) return r;
  }
  return {};
}

// True means a row is ready to be read, false that the statement has finished.
StorageResult<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(db_error(db_, rc));
}

StorageResult<void> Statement::run() {
  for (;;) {
    auto r = step();
    if (!r) return std::unexpected(r.error());
    if (!*r) return {};
  }
}

// Bindings are cleared too, so parameters must be bound again before the next step. sqlite3_reset
// repeats the error of a failed step, so this call then fails as well.
StorageResult<void> Statement::reset() {
  sqlite3_clear_bindings(stmt_);
  return check(sqlite3_reset(stmt_));
}

bool Statement::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

// The type is checked first because SQLite would otherwise convert silently: the text 'abc' would
// read as 0.
template <>
StorageResult<std::int64_t> Statement::get<std::int64_t>(int col) const {
  const int type = sqlite3_column_type(stmt_, col);
  if (type != SQLITE_INTEGER) return std::unexpected(column_type_error(stmt_, col, type));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, col));
}

// Integers are accepted too, since a whole number may be stored as one; text, blobs and NULL are
// not.
template <>
StorageResult<double> Statement::get<double>(int col) const {
  const int type = sqlite3_column_type(stmt_, col);
  if (type == SQLITE_INTEGER) return static_cast<double>(sqlite3_column_int64(stmt_, col));
  if (type != SQLITE_FLOAT) return std::unexpected(column_type_error(stmt_, col, type));
  return sqlite3_column_double(stmt_, col);
}

// The view points into SQLite's memory for the current row and ends with the next step, reset or
// release. Use get<std::string> for a copy that lasts.
template <>
StorageResult<std::string_view> Statement::get<std::string_view>(int col) const {
  const int type = sqlite3_column_type(stmt_, col);
  if (type != SQLITE_TEXT) return std::unexpected(column_type_error(stmt_, col, type));
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  // The byte count is asked for after the text, so it measures the UTF-8 form; using it also keeps
  // zero bytes inside the text.
  return std::string_view(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
}

template <>
StorageResult<std::string> Statement::get<std::string>(int col) const {
  auto text = get<std::string_view>(col);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::string(*text);
}

template <>
StorageResult<bool> Statement::get<bool>(int col) const {
  auto v = get<std::int64_t>(col);
  if (!v) return std::unexpected(v.error());
  return *v != 0;
}

template <>
StorageResult<std::uint64_t> Statement::get<std::uint64_t>(int col) const {
  auto v = get<std::int64_t>(col);
  if (!v) return std::unexpected(v.error());
  if (*v < 0) return std::unexpected(range_error(col, *v));
  return static_cast<std::uint64_t>(*v);
}

template <>
StorageResult<std::uint32_t> Statement::get<std::uint32_t>(int col) const {
  return narrow<std::uint32_t>(*this, col);
}
template <>
StorageResult<std::int32_t> Statement::get<std::int32_t>(int col) const {
  return narrow<std::int32_t>(*this, col);
}
template <>
StorageResult<std::uint16_t> Statement::get<std::uint16_t>(int col) const {
  return narrow<std::uint16_t>(*this, col);
}
template <>
StorageResult<std::uint8_t> Statement::get<std::uint8_t>(int col) const {
  return narrow<std::uint8_t>(*this, col);
}
template <>
StorageResult<std::optional<std::string>> Statement::get<std::optional<std::string>>(int col) const {
  return optional_of<std::string>(*this, col);
}
// A view given here has the same short life as one from get<std::string_view>.
template <>
StorageResult<std::optional<std::string_view>> Statement::get<std::optional<std::string_view>>(int col) const {
  return optional_of<std::string_view>(*this, col);
}
template <>
StorageResult<std::optional<std::int64_t>> Statement::get<std::optional<std::int64_t>>(int col) const {
  return optional_of<std::int64_t>(*this, col);
}
template <>
StorageResult<std::optional<std::uint8_t>> Statement::get<std::optional<std::uint8_t>>(int col) const {
  return optional_of<std::uint8_t>(*this, col);
}
template <>
StorageResult<std::optional<std::uint32_t>> Statement::get<std::optional<std::uint32_t>>(int col) const {
  return optional_of<std::uint32_t>(*this, col);
}
template <>
StorageResult<std::optional<double>> Statement::get<std::optional<double>>(int col) const {
  return optional_of<double>(*this, col);
}

// The connection holds the lasting strong reference to the cache; dropping it is how statements
// still in use learn to finalize themselves.
Connection::Connection(sqlite3* db) : db_(db), cache_(std::make_shared<StatementCache>()) {}

// Closes the current database in the destructor's order, idle statements first, before taking over
// the other's handle and cache.
Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    cache_.reset();
    if (db_) sqlite3_close_v2(db_);
    db_ = std::exchange(o.db_, nullptr);
    cache_ = std::move(o.cache_);
  }
  return *this;
}

// The idle statements are finalized first; one still held elsewhere keeps
// the database open (close_v2) until it is finalized in turn.
Connection::~Connection() {
  cache_.reset();
  if (db_) sqlite3_close_v2(db_);
}

namespace {

StorageResult<Connection> open_with(const std::string& utf8_path, int create) {
  // The library's memory statistics take a global lock on every allocation
  // and nothing reads them; switched off before its first use.
  static const bool configured = [] {
    // sqlite3_config has to run before the library is initialized and is not thread-safe; a
    // static's initializer runs once even if several threads open connections together.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  (void)configured;
  sqlite3* db = nullptr;
  // With create as 0, a missing file makes the open fail. SQLITE_OPEN_URI has a path starting with
  // "file:" read as a URI.
  const int flags = SQLITE_OPEN_READWRITE | create | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(utf8_path.c_str(), &db, flags, nullptr);
  // SQLite usually returns a handle even when opening fails, and that one must be closed too.
  // Owned by conn, it is closed on the error return, after its message has been copied.
  Connection conn(db);
  if (rc != SQLITE_OK) {
    return std::unexpected(StorageError::sqlite(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, 5000);
  return conn;
}

}  // namespace

StorageResult<Connection> Connection::open(const std::string& utf8_path) {
  return open_with(utf8_path, SQLITE_OPEN_CREATE);
}

StorageResult<Connection> Connection::open_existing(const std::string& utf8_path) { return open_with(utf8_path, 0); }

// On restores the 5000 ms wait set at opening; off makes a call that meets another connection's
// lock fail at once.
void Connection::set_busy_wait(bool on) { sqlite3_busy_timeout(db_, on ? 5000 : 0); }

// Runs the statements in turn and stops at the first failure; what earlier ones did stays unless a
// transaction encloses them. The copy is needed because sqlite3_exec expects zero-terminated text,
// which a string_view does not promise.
StorageResult<void> Connection::execute_batch(std::string_view sql) {
  std::string text(sql);
  char* err = nullptr;
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
  if (rc == SQLITE_OK) return {};
  std::string msg = err ? err : sqlite3_errstr(rc);
  sqlite3_free(err);
  return std::unexpected(StorageError::sqlite(msg));
}

// Pass one statement at a time: SQLite compiles the first in the text, and anything after it is
// neither run nor reported. A cached statement was reset and cleared when it was given back, so it
// starts like a new one.
StorageResult<Statement> Connection::prepare(std::string_view sql) {
  if (cache_) {
    if (sqlite3_stmt* idle = cache_->take(sql)) return Statement(idle, db_, cache_);
  }
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    if (stmt) sqlite3_finalize(stmt);
    return std::unexpected(StorageError::sqlite(sqlite3_errmsg(db_)));
  }
  // Blank text or a lone comment compiles without an error but yields no statement.
  if (!stmt) return std::unexpected(StorageError::sqlite("empty statement"));
  return Statement(stmt, db_, cache_);
}

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }
std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

// SQLite turns autocommit off at BEGIN and on again at COMMIT or ROLLBACK.
bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

// A failed query also reads as false, so false does not prove that the file is still in place.
bool Connection::file_has_moved() const {
  int moved = 0;
  if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK) return false;
  return moved != 0;
}

// The last argument, 0, leaves the counter running, so the cost of one operation is the difference
// between two calls. A failed query gives 0.
std::int64_t Connection::pages_written() const {
  int current = 0;
  int highest = 0;
  if (sqlite3_db_status(db_, SQLITE_DBSTATUS_CACHE_WRITE, &current, &highest, 0) != SQLITE_OK) return 0;
  return current;
}
std::string Connection::last_error() const { return sqlite3_errmsg(db_); }

// DEFERRED takes no lock until the first statement needs one, so a write may still find the
// database busy later on.
StorageResult<Transaction> Transaction::begin(Connection& conn) {
  if (auto r = conn.execute_batch("BEGIN DEFERRED"); !r) return std::unexpected(r.error());
  return Transaction(&conn);
}

// Takes the write lock at once, so a competing writer shows up here and not when a transaction
// that has already read starts to write.
StorageResult<Transaction> Transaction::begin_immediate(Connection& conn) {
  if (auto r = conn.execute_batch("BEGIN IMMEDIATE"); !r) return std::unexpected(r.error());
  return Transaction(&conn);
}

// A rollback error is dropped because a destructor cannot return it; SQLite may also have rolled
// back by itself after a serious error, leaving nothing to undo.
Transaction::~Transaction() {
  if (conn_) (void)conn_->execute_batch("ROLLBACK");
}

StorageResult<void> Transaction::commit() {
  auto r = conn_->execute_batch("COMMIT");
  // After a failed COMMIT the transaction can still be open, so conn_ is kept for a retry or the
  // destructor's rollback. Once it has succeeded, commit must not be called again, as conn_ is
  // null.
  if (r) conn_ = nullptr;
  return r;
}

}  // namespace pelvorn::storage
