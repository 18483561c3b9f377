#include "storage/chunked_delete.hpp"

#include <algorithm>
#include <thread>

namespace pelvorn::storage {

void pause_between_chunks() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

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
  for (;;) {
    const auto started = std::chrono::steady_clock::now();
    // One statement: its own transaction, which waits for another copy's
    // write like any other first write. The passes' held-back times come
    // first, in the same lock hold: a row they keep is not deleted, though
    // a pass between two chunks held them.
    auto chunk = store.with_flushed_connection(
        [&](Connection& c) -> StorageResult<std::int64_t> { return c.execute(chunk_sql, cut_off, chunk_rows); });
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
    if (between) between();
  }
  (void)store.write([](Connection& c) { return set_page_cache_kib(c, kPageCacheKiB); });
  if (!failed) return std::unexpected(failed.error());
  return deleted;
}

}  // namespace pelvorn::storage
