#pragma once
// A thin RAII layer over the SQLite C API: a connection, prepared statements
// with positional binding and checked column reads, and a deferred
// transaction that rolls back unless committed.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "storage/storage_error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace pelvorn::storage {

class StatementCache;

// One parameter of a statement whose text is composed at run time.
using SqlValue = std::variant<std::int64_t, std::string>;

// A prepared statement. One that came from its connection's cache goes back
// there, reset and with its bindings cleared, when it is destroyed.
class Statement {
 public:
  Statement() = default;
  Statement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
  Statement(sqlite3_stmt* stmt, sqlite3* db, std::weak_ptr<StatementCache> cache)
      : stmt_(stmt), db_(db), cache_(std::move(cache)) {}
  Statement(Statement&& o) noexcept
      : stmt_(std::exchange(o.stmt_, nullptr)), db_(o.db_), cache_(std::move(o.cache_)) {}
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  int parameter_count() const;

  StorageResult<void> bind(int index, std::int64_t v);
  StorageResult<void> bind(int index, std::uint64_t v);  // fails above INT64_MAX
  StorageResult<void> bind(int index, std::int32_t v) { return bind(index, static_cast<std::int64_t>(v)); }
  StorageResult<void> bind(int index, std::uint32_t v) { return bind(index, static_cast<std::int64_t>(v)); }
  StorageResult<void> bind(int index, std::uint16_t v) { return bind(index, static_cast<std::int64_t>(v)); }
  StorageResult<void> bind(int index, std::uint8_t v) { return bind(index, static_cast<std::int64_t>(v)); }
  StorageResult<void> bind(int index, bool v) { return bind(index, static_cast<std::int64_t>(v ? 1 : 0)); }
  StorageResult<void> bind(int index, double v);
  StorageResult<void> bind(int index, std::string_view v);
  StorageResult<void> bind(int index, const std::string& v) { return bind(index, std::string_view(v)); }
  StorageResult<void> bind(int index, const char* v) { return bind(index, std::string_view(v)); }
  StorageResult<void> bind(int index, std::nullopt_t);
  template <class T>
  StorageResult<void> bind(int index, const std::optional<T>& v) {
    return v ? bind(index, *v) : bind(index, std::nullopt);
  }

  // Binds the arguments to ?1..?N; N must equal the statement's parameter
  // count.
  template <class... Args>
  StorageResult<void> bind_all(const Args&... args) {
    if (static_cast<int>(sizeof...(Args)) != parameter_count()) return parameter_count_error(sizeof...(Args));
    StorageResult<void> r;
    int i = 0;
    ((r = r ? bind(++i, args) : r), ...);
    return r;
  }

  // Binds values[i] to ?i+1; the count must equal the statement's
  // parameter count.
  StorageResult<void> bind_values(const std::vector<SqlValue>& values);

  // Steps once: true when a row is ready, false when the statement is done.
  StorageResult<bool> step();
  // Steps until done (statements without rows).
  StorageResult<void> run();
  StorageResult<void> reset();

  // Column reads check the stored type: a text column is not read as a
  // number, an integer out of the target's range is an error, NULL reads
  // only into an optional.
  template <class T>
  StorageResult<T> get(int col) const;

  bool is_null(int col) const;
  sqlite3_stmt* raw() const { return stmt_; }

 private:
  StorageResult<void> parameter_count_error(std::size_t given) const;
  StorageResult<void> check(int rc) const;
  void release();

  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
  std::weak_ptr<StatementCache> cache_;
};

template <>
StorageResult<std::int64_t> Statement::get<std::int64_t>(int col) const;
template <>
StorageResult<double> Statement::get<double>(int col) const;
template <>
StorageResult<std::string> Statement::get<std::string>(int col) const;
// A text column without a copy: valid until the statement steps again, is
// reset or is destroyed.
template <>
StorageResult<std::string_view> Statement::get<std::string_view>(int col) const;
template <>
StorageResult<std::optional<std::string_view>> Statement::get<std::optional<std::string_view>>(int col) const;
template <>
StorageResult<bool> Statement::get<bool>(int col) const;
template <>
StorageResult<std::uint64_t> Statement::get<std::uint64_t>(int col) const;
template <>
StorageResult<std::uint32_t> Statement::get<std::uint32_t>(int col) const;
template <>
StorageResult<std::int32_t> Statement::get<std::int32_t>(int col) const;
template <>
StorageResult<std::uint16_t> Statement::get<std::uint16_t>(int col) const;
template <>
StorageResult<std::uint8_t> Statement::get<std::uint8_t>(int col) const;
template <>
StorageResult<std::optional<std::string>> Statement::get<std::optional<std::string>>(int col) const;
template <>
StorageResult<std::optional<std::int64_t>> Statement::get<std::optional<std::int64_t>>(int col) const;
template <>
StorageResult<std::optional<std::uint8_t>> Statement::get<std::optional<std::uint8_t>>(int col) const;
template <>
StorageResult<std::optional<std::uint32_t>> Statement::get<std::optional<std::uint32_t>>(int col) const;
template <>
StorageResult<std::optional<double>> Statement::get<std::optional<double>>(int col) const;

class Connection {
 public:
  Connection() = default;
  explicit Connection(sqlite3* db);
  Connection(Connection&& o) noexcept : db_(std::exchange(o.db_, nullptr)), cache_(std::move(o.cache_)) {}
  Connection& operator=(Connection&& o) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Opens read-write, create, URI names, no library mutex, extended result
  // codes on, busy timeout 5000 ms.
  static StorageResult<Connection> open(const std::string& utf8_path);
  // The same for a file that exists already: none is created.
  static StorageResult<Connection> open_existing(const std::string& utf8_path);

  // Runs a batch of statements separated by semicolons.
  StorageResult<void> execute_batch(std::string_view sql);
  // Statements are kept after use and handed out again for the same text,
  // so a store operation that runs once per record compiles its SQL once.
  StorageResult<Statement> prepare(std::string_view sql);
  // Prepares, binds ?1..?N and runs a statement without rows; returns the
  // number of rows changed.
  template <class... Args>
  StorageResult<std::int64_t> execute(std::string_view sql, const Args&... args) {
    auto stmt = prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(args...); !b) return std::unexpected(b.error());
    if (auto r = stmt->run(); !r) return std::unexpected(r.error());
    return changes();
  }

  // On: a statement that finds the file locked by another connection waits
  // up to 5000 ms (the default); off: it fails at once.
  void set_busy_wait(bool on);

  std::int64_t changes() const;
  std::int64_t last_insert_rowid() const;
  // Pages this connection has written to the database file or, in WAL
  // mode, to the log, since it was opened.
  std::int64_t pages_written() const;
  // True while a transaction is open; SQLite rolls one back by itself after
  // some errors (a full disk, an I/O error).
  bool in_transaction() const;
  // True once the main database file was unlinked, renamed or replaced
  // since it was opened (its path no longer names the open file): what is
  // written from then on is lost when the connection closes. Always false
  // where the file system cannot tell (Windows keeps an open store from
  // being deleted).
  bool file_has_moved() const;
  sqlite3* raw() const { return db_; }
  std::string last_error() const;

 private:
  sqlite3* db_ = nullptr;
  std::shared_ptr<StatementCache> cache_;
};

// "BEGIN DEFERRED" on construction via begin(); rolled back on destruction
// unless commit() succeeded.
class Transaction {
 public:
  static StorageResult<Transaction> begin(Connection& conn);
  // "BEGIN IMMEDIATE": the write lock is taken (or waited for, up to the
  // busy time-out) at the start. Every transaction that writes begins so:
  // SQLite does not run the busy handler when a read transaction upgrades
  // to a write, so a deferred one that reads first fails at once with
  // "database is locked" while another running copy writes.
  static StorageResult<Transaction> begin_immediate(Connection& conn);
  Transaction(Transaction&& o) noexcept : conn_(std::exchange(o.conn_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();
  StorageResult<void> commit();

 private:
  explicit Transaction(Connection* conn) : conn_(conn) {}
  Connection* conn_;
};

// Reads the current row's columns 0, 1, ... into out...; the first column
// that does not convert is the error and nothing after it is read.
template <class... T>
StorageResult<void> read_columns(const Statement& stmt, T&... out) {
  StorageResult<void> r;
  int col = 0;
  auto one = [&](auto& dest) {
    if (!r) return;
    auto v = stmt.get<std::remove_cvref_t<decltype(dest)>>(col++);
    if (v) {
      dest = std::move(*v);
    } else {
      r = std::unexpected(v.error());
    }
  };
  (one(out), ...);
  return r;
}

// Steps to the end, converting each row with read(stmt). A row that does not
// convert fails the whole read.
template <class Row, class Read>
StorageResult<std::vector<Row>> read_rows(Statement& stmt, Read read) {
  std::vector<Row> rows;
  for (;;) {
    auto more = stmt.step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return rows;
    auto row = read(stmt);
    if (!row) return std::unexpected(row.error());
    rows.push_back(std::move(*row));
  }
}

// Binds the parameters, runs the statement and reads the first column of
// the first row as text. No row gives nullopt.
template <class... Args>
StorageResult<std::optional<std::string>> query_single_text(Statement& stmt, const Args&... args) {
  if (auto b = stmt.bind_all(args...); !b) return std::unexpected(b.error());
  auto row = stmt.step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>{};
  auto text = stmt.get<std::string>(0);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>(std::move(*text));
}

// Runs a query that yields one integer (a COUNT(*)) and returns it; no row
// reads as 0. `conn` is a Connection or a read of the store (StoreRead).
template <class Db, class... Args>
StorageResult<std::int64_t> query_count(Db& conn, std::string_view sql, const Args&... args) {
  StorageResult<Statement> stmt = conn.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = stmt->bind_all(args...); !b) return std::unexpected(b.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return 0;
  return stmt->get<std::int64_t>(0);
}

}  // namespace pelvorn::storage
