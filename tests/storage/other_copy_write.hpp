#pragma once
// Two running copies on one file: another connection holds the write lock
// while a store operation runs. The store's busy handler is swapped for one
// that reports the wait; only when the store is seen waiting does the other
// copy commit and the wait end. An operation that fails at once instead of
// waiting (SQLite skips the busy handler when a read transaction upgrades
// to a write) never gets there and returns its "database is locked" error.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "storage/raw_access.hpp"
#include "storage/storage.hpp"

namespace pelvorn::storage {

inline StorageResult<void> run_while_another_copy_writes(Storage& store, const std::filesystem::path& db,
                                                         const std::function<StorageResult<void>()>& operation) {
  auto other = Connection::open(db.string());
  EXPECT_TRUE(other) << format_storage_error(other.error());
  if (!other) return std::unexpected(other.error());
  EXPECT_TRUE(
      other->execute_batch("BEGIN IMMEDIATE; INSERT INTO meta (key, value) VALUES ('other copy', '1') "
                           "ON CONFLICT(key) DO UPDATE SET value = value + 1;"));

  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool waiting = false, released = false, finished = false;
  } gate;
  const auto on_busy = [](void* p, int) -> int {
    auto& g = *static_cast<Gate*>(p);
    std::unique_lock lock(g.m);
    g.waiting = true;
    g.cv.notify_all();
    g.cv.wait(lock, [&] { return g.released; });
    return 1;
  };
  pelvorn::storage::with_raw_connection(store,
                                        [&](Connection& c) { return sqlite3_busy_handler(c.raw(), on_busy, &gate); });

  StorageResult<void> result;
  std::thread copy([&] {
    result = operation();
    std::lock_guard lock(gate.m);
    gate.finished = true;
    gate.cv.notify_all();
  });
  bool waited = false;
  {
    std::unique_lock lock(gate.m);
    // The bound only ends a failing run.
    gate.cv.wait_for(lock, std::chrono::seconds(30), [&] { return gate.waiting || gate.finished; });
    waited = gate.waiting;
  }
  EXPECT_TRUE(other->execute_batch("COMMIT"));
  {
    std::lock_guard lock(gate.m);
    gate.released = true;
    gate.cv.notify_all();
  }
  copy.join();
  pelvorn::storage::with_raw_connection(store, [](Connection& c) { return sqlite3_busy_timeout(c.raw(), 5000); });
  EXPECT_TRUE(waited) << "the operation did not wait for the other copy's write";
  return result;
}

}  // namespace pelvorn::storage
