#pragma once
// The store handle: one SQLite connection behind one lock, plus the path it
// was opened from. Every store operation takes the lock for the whole of its
// statement or transaction; the lock is not re-entrant, so an operation never
// calls another locking operation while it holds it.
//
// The connection itself is the store's own. An operation reaches it by one
// of the doors below, each for one kind of work: `read` (every read: it
// cannot write, and it is given what the passes hold back to merge),
// `write` (a write that holds nothing back), `with_pass` (the monitor's and
// the sampler's writes, which may), `with_flushed_connection` (a write that
// must find everything held written) and `with_durable_connection` (the
// user's writes).

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "storage/deferred_writes.hpp"
#include "storage/live_snapshot.hpp"
#include "storage/sqlite.hpp"
#include "storage/storage_error.hpp"
#include "storage/store_file_watch.hpp"

namespace pelvorn::storage {

// Switches the connection between its two sync modes (outside a
// transaction): durable, every commit synced to disk before it returns
// ("PRAGMA synchronous = FULL"), or the default, synced at checkpoints only
// ("NORMAL": a power cut may lose the last commits, never consistency).
StorageResult<void> set_durable_commits(Connection& c, bool durable);

class Storage;

template <class T>
inline constexpr bool is_storage_result = false;
template <class T>
inline constexpr bool is_storage_result<StorageResult<T>> = true;

// A read of the store. It cannot write: a statement that would is refused.
// The passes' held writes (the history's and the DNS pairs' times and
// counts, samples, status keys) are not in the file yet: a read of a table
// they touch merges them from held() and live().
class StoreRead {
 public:
  StoreRead(const StoreRead&) = delete;
  StoreRead& operator=(const StoreRead&) = delete;

  // "read only: <sql>" for a statement that would write.
  StorageResult<Statement> prepare(std::string_view sql) const;
  // Every statement until the transaction ends reads one state of the file.
  StorageResult<Transaction> begin() const { return Transaction::begin(c_); }
  const DeferredWrites& held() const { return held_; }
  const LiveSnapshot& live() const { return live_; }
  // Whether another connection committed since the oldest held write was
  // held (DeferredWrites::others_wrote).
  StorageResult<bool> others_wrote() const { return held_.others_wrote(c_); }
  StorageResult<FileVersions> file_versions() const { return storage::file_versions(c_); }

 private:
  friend class Storage;
  StoreRead(Connection& c, const DeferredWrites& held, const LiveSnapshot& live)
      : c_(c), held_(held), live_(live) {}
  Connection& c_;
  const DeferredWrites& held_;
  const LiveSnapshot& live_;
};

class Storage {
 public:
  Storage(Connection conn, std::filesystem::path path) : conn_(std::move(conn)), path_(std::move(path)) {}
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Runs f(const StoreRead&) under the store lock: every read of the store.
  // An exception escaping f (or any door's function) leaves the store
  // poisoned: every later call stops the process with "db lock".
  template <class F>
  auto read(F&& f) -> decltype(f(std::declval<const StoreRead&>())) {
    return with_connection([&](Connection& c) {
      const StoreRead view(c, deferred_, live_);
      return f(view);
    });
  }

  // Runs f(Connection&) under the store lock: a write that holds nothing
  // back (the schema, the caches, the alerts), whose tables no held write
  // touches.
  template <class F>
  auto write(F&& f) -> decltype(f(std::declval<Connection&>())) {
    return with_connection(std::forward<F>(f));
  }

  // Sets up the live snapshot's watch of the history on the connection
  // (attach_live_snapshot).
  StorageResult<void> watch_history();

  // The same for a write of the monitor or the sampler, which may hold some
  // of its changes back. When f succeeded and the oldest held write is due,
  // everything held is written, but only if the write lock is free at once:
  // while another copy writes, it stays held for the next pass instead of
  // waiting under the store lock. Once the program ends (write_held_from_now)
  // everything is written at once.
  template <class F>
  auto with_pass(F&& f)
      -> decltype(f(std::declval<Connection&>(), std::declval<DeferredWrites&>(), std::declval<LiveSnapshot&>())) {
    return with_connection([&](Connection& c) -> decltype(f(c, deferred_, live_)) {
      const bool was_empty = deferred_.empty();
      if (was_empty) {
        // What another connection commits from now on may be newer than
        // the times this one holds.
        if (auto v = data_version(c); v) deferred_.note_data_version(*v);
      }
      auto result = f(c, deferred_, live_);
      if (deferred_.empty()) {
        deferred_.forget_data_version();
      } else if (result && (writing_through_ || deferred_.due(hold_clock_()))) {
        (void)write_held(c, writing_through_ ? LockWait::wait : LockWait::no_wait);
      }
      return result;
    });
  }

  // The same for a write that must find the file as if nothing were held
  // (a clean-up chunk, an explicit flush): everything held is written
  // first, then f runs under the same lock hold; a failed write is f's
  // error.
  template <class F>
  auto with_flushed_connection(F&& f) -> decltype(f(std::declval<Connection&>())) {
    return with_connection([&](Connection& c) -> decltype(f(c)) {
      if (auto r = write_held(c, LockWait::wait); !r) return std::unexpected(r.error());
      return f(c);
    });
  }

  // Writes everything held now (waiting for another copy's write as any
  // write does), and from then on every held write as soon as it is held:
  // for the end of the program, after which nothing held would be written.
  StorageResult<void> write_held_from_now() {
    return with_connection([&](Connection& c) {
      writing_through_ = true;
      return write_held(c, LockWait::wait);
    });
  }

  // The clock the held writes fall due by; tests move it on.
  using HoldClock = std::chrono::steady_clock::time_point (*)();
  void set_hold_clock(HoldClock clock) { hold_clock_ = clock; }

  // The same with every commit of f durable when f returns: for the writes
  // a user asked for (rules, settings, answers, acknowledgements), which a
  // power cut must not take back once the command has answered. The
  // monitor's and the sampler's writes at rest stay synced at checkpoints.
  //
  // A store file deleted (with its folder, say) while the program runs
  // takes every later write with it at the next start: such a write fails
  // with store_file_gone's error, so no command claims it stored.
  template <class F>
  auto with_durable_connection(F&& f) -> decltype(f(std::declval<Connection&>())) {
    return with_connection([&](Connection& c) -> decltype(f(c)) {
      if (auto r = set_durable_commits(c, true); !r) return std::unexpected(r.error());
      auto result = f(c);
      (void)set_durable_commits(c, false);
      return result;
    });
  }

  // From now on every commit first looks whether another program deleted,
  // replaced or cut short the store file or its log (StoreFileWatch). Once
  // one did, that commit and every later one is refused with
  // store_file_gone's error: nothing is stored until the program starts
  // again, and what it refused is in neither file. On finding it, what the
  // log holds is written into the store file this connection has open
  // (where it went, or where it stays after its log was deleted), so that
  // the log at the path holds nothing another file could be given at the
  // next start; a file cut short is left as it is. Called by open_database.
  void watch_file();
  // Called once, on the thread whose write found the fault, after the store
  // lock is let go: where the program tells the user.
  void on_file_fault(std::function<void(const StorageError&)> report) { report_fault_ = std::move(report); }

  // "io error: the store file <path> was deleted or replaced while
  // Pelvorn ran; nothing is stored until Pelvorn starts again", or the same
  // for a file cut short or a log deleted.
  StorageError store_file_gone() const;

 private:
  // Tests and benchmarks reach the connection to seed or inspect a file by
  // hand (storage/raw_access.hpp); no module does.
  friend struct RawAccess;

  // A commit f made and the watch refused fails with the watch's reason.
  template <class F>
  auto with_connection(F&& f) -> decltype(f(std::declval<Connection&>())) {
    using R = decltype(f(std::declval<Connection&>()));
    FaultReport report{*this};  // told after the lock is let go
    std::lock_guard lock(mutex_);
    check_not_poisoned();
    PoisonOnUnwind guard{poisoned_};
    const std::uint64_t refused = refused_commits_;
    if constexpr (std::is_void_v<R>) {
      f(conn_);
      report.found = refused_commits_ != refused && after_refusal();
    } else {
      R r = f(conn_);
      if (refused_commits_ != refused) {
        report.found = after_refusal();
        if constexpr (is_storage_result<R>) {
          if (!r) r = std::unexpected(store_file_gone());
        }
      }
      return r;
    }
  }
  struct FaultReport {
    Storage& store;
    bool found = false;
    ~FaultReport() {
      if (found && store.report_fault_) store.report_fault_(store.store_file_gone());
    }
  };
  // The first refusal writes what the log holds where it belongs (see
  // watch_file); true only for that first one.
  bool after_refusal();
  static int before_commit(void* self);

  struct PoisonOnUnwind {
    bool& poisoned;
    int exceptions = std::uncaught_exceptions();
    ~PoisonOnUnwind() {
      if (std::uncaught_exceptions() > exceptions) poisoned = true;
    }
  };
  void check_not_poisoned() const;
  // Writes the held times and counts, which leave what the live snapshot
  // knows of the history true.
  StorageResult<void> write_held(Connection& c, LockWait wait) {
    const LiveSnapshot::OwnWrites own(live_);
    return deferred_.write(c, wait);
  }

  std::mutex mutex_;
  bool poisoned_ = false;
  // Before the connection, whose update hook and trigger call into it.
  LiveSnapshot live_;
  Connection conn_;
  DeferredWrites deferred_;
  bool writing_through_ = false;
  HoldClock hold_clock_ = &std::chrono::steady_clock::now;
  std::filesystem::path path_;
  std::optional<StoreFileWatch> watch_;
  std::uint64_t refused_commits_ = 0;
  bool fault_handled_ = false;
  std::function<void(const StorageError&)> report_fault_;
};

using StorageHandle = std::shared_ptr<Storage>;

// Creates the parent folders, opens the database, switches on WAL and
// foreign keys, creates the schema and writes the missing defaults.
StorageResult<StorageHandle> open_database(const std::filesystem::path& path);

// The page cache of the store's connection, in KiB: enough for the history
// search to read the whole history table from memory. The retention clean-up
// widens it while it deletes.
inline constexpr int kPageCacheKiB = 32 * 1024;
inline constexpr int kCleanUpPageCacheKiB = 256 * 1024;

// Sets the connection's page cache size; a smaller size frees the excess.
StorageResult<void> set_page_cache_kib(Connection& c, int kib);

// Creates every table and index that is missing, then runs the module schema
// steps. Called by open_database.
StorageResult<void> init_schema(Storage& store);

// A status key the passes hold back (see DeferredWrites) reads as held.
StorageResult<std::optional<std::string>> get_meta(Storage& store, std::string_view key);
// Durable (see with_durable_connection) for every key but the status keys:
// the times the monitor and the sampler rewrite at rest ("last_refresh",
// "last_traffic_sample") are held back with the passes' other writes
// (DeferredWrites); those written once a run ("live_collector",
// "traffic_sampler", "seeded") are written at once.
StorageResult<void> upsert_meta(Storage& store, std::string_view key, std::string_view value);
// Settings that belong together (a position's x and y, the two retention
// days, the firewall mode and profile) written in one durable transaction:
// a crash or a failed write leaves all of them as they were or all new.
// Only for settings, never for the status keys the passes hold back.
struct MetaEntry {
  std::string_view key;
  std::string_view value;
};
StorageResult<void> upsert_meta_together(Storage& store, std::initializer_list<MetaEntry> entries);
// True only when the "seeded" key holds exactly "1".
StorageResult<bool> is_seeded(Storage& store);
// Writes what the passes hold back (DeferredWrites) now.
StorageResult<void> flush_deferred_writes(Storage& store);
// The same at the end of the program: what the passes hold after it is
// written as soon as it is held (Storage::write_held_from_now).
StorageResult<void> write_held_before_exit(Storage& store);
// Runs a "SELECT COUNT(*) ..." (or any query of one integer) under the lock.
StorageResult<std::int64_t> count_rows(Storage& store, std::string_view sql);
// Counts the rows of a table in chunks of its rowids, the store lock let go
// between them: a large table is never counted under one long hold. Rows
// written between two chunks may or may not be counted. held_rows adds the
// rows held back for the table (DeferredWrites), read with the last chunk.
StorageResult<std::int64_t> count_table_rows(
    Storage& store, std::string_view table,
    const std::function<std::int64_t(const DeferredWrites&)>& held_rows = nullptr);

// Writes value under key only when the key is absent; an existing value,
// readable or not, is kept.
StorageResult<void> ensure_meta_default(Storage& store, std::string_view key, std::string_view value);

}  // namespace pelvorn::storage
