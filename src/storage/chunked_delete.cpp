#include "storage/chunked_delete.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <thread>

#include "platform/paths.hpp"

namespace pelvorn::storage {

void pause_between_chunks() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

namespace {

// The log's pages copied into the file between two chunks once this many
// were written since the last copy.
constexpr std::int64_t kCheckpointPages = 4'000;

// A large clean-up writes each chunk's pages to the log, and a commit that
// finds the log long copies it into the file and syncs both, under the
// store lock. While the clean-up runs that copy is made instead between the
// chunks, by a connection of its own to the same file, where it holds up
// no store user (a passive checkpoint waits for no reader or writer).
class CleanUpCheckpoints {
 public:
  explicit CleanUpCheckpoints(Storage& store) : store_(store) {
    const auto text = platform::exact_path_text(store.path());
    if (!text || text->find('\0') != std::string::npos) return;
    (void)store_.write([&](Connection& c) -> StorageResult<void> {
      // Only while the open file is still the one at its path.
      if (c.file_has_moved()) return {};
      auto own = Connection::open_existing(*text);
      if (!own) return {};
      // Opens the log and its index now, those of the file the store has.
      if (auto r = own->execute_batch("SELECT 1 FROM sqlite_master LIMIT 1"); !r) return {};
      if (auto r = c.execute_batch("PRAGMA wal_autocheckpoint = 0"); !r) return {};
      own_ = std::move(*own);
      written_ = c.pages_written();
      return {};
    });
  }
  CleanUpCheckpoints(const CleanUpCheckpoints&) = delete;
  CleanUpCheckpoints& operator=(const CleanUpCheckpoints&) = delete;
  ~CleanUpCheckpoints() {
    if (!own_) return;
    checkpoint();
    (void)store_.write([](Connection& c) { return c.execute_batch("PRAGMA wal_autocheckpoint = 1000"); });
  }

  // After a chunk, which wrote up to `written` pages so far.
  void after_chunk(std::int64_t written) {
    if (own_ && written - written_ >= kCheckpointPages) {
      written_ = written;
      checkpoint();
    }
  }

 private:
  void checkpoint() { (void)own_->execute_batch("PRAGMA wal_checkpoint(PASSIVE)"); }

  Storage& store_;
  std::optional<Connection> own_;
  std::int64_t written_ = 0;
};

}  // namespace

StorageResult<std::uint64_t> delete_in_chunks(Storage& store, std::string_view chunk_sql, std::int64_t cut_off,
                                              const BetweenChunks& between) {
  // Each deleted row also leaves every index of its table, at places spread
  // over each of them: while a large clean-up runs the page cache may hold
  // them all instead of reading pages back again and again.
  (void)store.write([](Connection& c) { return set_page_cache_kib(c, kCleanUpPageCacheKiB); });
  std::uint64_t deleted = 0;
  // Rows deleted at random places of the indexes dirty a page each, and each
  // commit writes its pages: the chunks grow while they stay well inside
  // their time, and shrink when one takes longer.
  std::int64_t chunk_rows = kCleanUpChunkRows;
  StorageResult<void> failed;
  std::optional<CleanUpCheckpoints> checkpoints;
  std::int64_t written = 0;
  for (;;) {
    const auto started = std::chrono::steady_clock::now();
    // One statement: its own transaction, which waits for another copy's
    // write like any other first write. The passes' held-back times come
    // first, in the same lock hold: a row they keep is not deleted, though
    // a pass between two chunks held them.
    auto chunk = store.with_flushed_connection([&](Connection& c) -> StorageResult<std::int64_t> {
      auto n = c.execute(chunk_sql, cut_off, chunk_rows);
      written = c.pages_written();
      return n;
    });
    if (!chunk) {
      failed = std::unexpected(chunk.error());
      break;
    }
    deleted += static_cast<std::uint64_t>(*chunk);
    // Fewer than asked for: nothing older than the cut was left.
    if (*chunk < chunk_rows) break;
    const auto took = std::chrono::steady_clock::now() - started;
    if (took < kCleanUpChunkTime / 3) {
      chunk_rows = std::min(chunk_rows * 2, kCleanUpChunkMaxRows);
    } else if (took > kCleanUpChunkTime) {
      chunk_rows = std::max(chunk_rows / 2, kCleanUpChunkMinRows);
    }
    // More than one chunk: a large clean-up.
    if (!checkpoints) checkpoints.emplace(store);
    checkpoints->after_chunk(written);
    if (between) between();
  }
  (void)store.write([](Connection& c) { return set_page_cache_kib(c, kPageCacheKiB); });
  if (!failed) return std::unexpected(failed.error());
  return deleted;
}

}  // namespace pelvorn::storage
