// What the passes hold back in memory saves writes and nothing else: no
// read writes it or waits for another copy because of it, every orderly end
// of the program writes it, a second copy on the same file never sees a
// time of its own moved back by it, and no clean-up deletes a row it keeps.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <string>
#include <vector>

#include "plain_records.hpp"
#include "storage/demo.hpp"
#include "storage/dns.hpp"
#include "storage/raw_access.hpp"
#include "storage/retention.hpp"
#include "storage/snapshot.hpp"
#include "storage/traffic.hpp"
#include "store_fixture.hpp"

namespace pelvorn::storage {
namespace {

constexpr std::int64_t kT = 1'800'000'000'000;

std::vector<ConnectionRecord> at(std::int64_t ts, int n = 40) { return plain_connections(ts, n); }

// A steady clock an hour ahead: whatever is held is due.
std::chrono::steady_clock::time_point an_hour_later() {
  return std::chrono::steady_clock::now() + std::chrono::hours(1);
}

// A monitor pass and a sample, as the program makes them at rest.
void pass(Storage& s, std::int64_t ts, int n = 40) {
  const auto records = at(ts, n);
  ASSERT_TRUE(record_dns_activity(s, records));
  ASSERT_TRUE(replace_live_snapshot(s, records));
  ASSERT_TRUE(upsert_meta(s, "live_collector", "1"));
  ASSERT_TRUE(upsert_meta(s, "last_refresh", std::to_string(ts)));
  ASSERT_TRUE(insert_traffic_sample(s, ts, 10, 20));
  ASSERT_TRUE(upsert_meta(s, "last_traffic_sample", std::to_string(ts)));
}

std::int64_t pages(Storage& s) {
  return pelvorn::storage::with_raw_connection(s, [](Connection& c) { return c.pages_written(); });
}

std::int64_t file_count(Storage& s, std::string_view sql) {
  auto r = pelvorn::storage::with_raw_connection(s, [&](Connection& c) { return query_count(c, sql); });
  EXPECT_TRUE(r) << format_storage_error(r.error());
  return r.value_or(-1);
}

class HeldWrites : public StoreTest {};

TEST_F(HeldWrites, ReadsMergeWhatIsHeldAndWriteNothingEvenWhenItIsDue) {
  pass(*store_, kT);
  ASSERT_TRUE(flush_deferred_writes(*store_));
  pass(*store_, kT + 10'000);
  pass(*store_, kT + 20'000);
  store_->set_hold_clock(&an_hour_later);
  const std::int64_t before = pages(*store_);

  // Every read a page polls, twice.
  for (int round = 0; round < 2; ++round) {
    auto history = query_history(*store_, {.limit = 5});
    ASSERT_TRUE(history);
    ASSERT_EQ(history->size(), 5u);
    EXPECT_EQ(history->front().last_seen, kT + 20'000);
    EXPECT_EQ(history->front().hit_count, 3u);
    auto dns = load_dns_activity(*store_, {}, 100);
    ASSERT_TRUE(dns);
    ASSERT_EQ(dns->size(), 40u);
    EXPECT_EQ(dns->back().last_seen, kT + 20'000);
    EXPECT_EQ(dns->back().hit_count, 3u);
    auto samples = load_traffic_samples_since(*store_, kT + 10'000, 300);
    ASSERT_TRUE(samples);
    EXPECT_EQ(samples->size(), 2u);
    EXPECT_EQ(count_traffic_samples(*store_).value_or(-1), 3);
    EXPECT_EQ(get_meta(*store_, "last_refresh").value_or(std::nullopt), std::to_string(kT + 20'000));
    EXPECT_EQ(load_connections(*store_, 10).value_or(std::vector<ConnectionRecord>{}).size(), 10u);
    EXPECT_EQ(count_history_rows(*store_).value_or(-1), 40);
  }
  EXPECT_EQ(pages(*store_), before);
  // The next write of a pass writes what is due.
  ASSERT_TRUE(insert_traffic_sample(*store_, kT + 23'000, 1, 1));
  EXPECT_GT(pages(*store_), before);
  EXPECT_EQ(file_count(*store_, "SELECT COUNT(*) FROM traffic_samples"), 4);
}

// A history read with a filter and a limit gives the rows the plain
// statements give once the held times are written: held rows move ahead of
// rows that the file has as newer, and a time filter sees the held time.
TEST_F(HeldWrites, AHistoryReadOrdersAndFiltersByTheHeldTimes) {
  auto other = at(kT + 5'000, 3);
  for (auto& r : other) r.id = "other-" + r.id;
  ASSERT_TRUE(replace_live_snapshot(*store_, at(kT, 3)));
  ASSERT_TRUE(replace_live_snapshot(*store_, at(kT + 10'000, 3)));  // steady: held
  // c0..c2 go inactive, their held times stay held: in the file they are
  // older than the new rows.
  ASSERT_TRUE(replace_live_snapshot(*store_, other));
  const std::vector<HistoryQuery> queries = {
      {.limit = 2},
      {.limit = -1},
      {.since_ms = kT + 7'000, .limit = 10},
      {.query = "other", .limit = 10},
      {.active_only = true, .limit = 10},
      {.limit = 0},
  };
  std::vector<std::vector<HistoryRow>> held;
  for (const auto& q : queries) held.push_back(query_history(*store_, q).value_or(std::vector<HistoryRow>{}));
  ASSERT_TRUE(flush_deferred_writes(*store_));
  for (std::size_t i = 0; i < queries.size(); ++i) {
    SCOPED_TRACE(i);
    auto written = query_history(*store_, queries[i]);
    ASSERT_TRUE(written);
    EXPECT_TRUE(held[i] == *written);
  }
  ASSERT_EQ(held[0].size(), 2u);
  EXPECT_EQ(held[0].front().id, "c0");
  EXPECT_EQ(held[0].front().last_seen, kT + 10'000);
  EXPECT_EQ(held[2].size(), 3u);
}

TEST_F(HeldWrites, ADueWriteDoesNotWaitForAnotherCopyAndIsTriedAgainLater) {
  pass(*store_, kT);
  ASSERT_TRUE(flush_deferred_writes(*store_));
  pass(*store_, kT + 10'000);
  store_->set_hold_clock(&an_hour_later);
  auto copy = Connection::open((dir_ / "pelvorn.db").string());
  ASSERT_TRUE(copy);
  ASSERT_TRUE(copy->execute_batch("BEGIN IMMEDIATE; INSERT INTO meta (key, value) VALUES ('other copy', '1');"));
  // A wait of the store's would call this; it gives up at once.
  int waits = 0;
  pelvorn::storage::with_raw_connection(*store_, [&](Connection& c) {
    return sqlite3_busy_handler(
        c.raw(),
        [](void* n, int) {
          ++*static_cast<int*>(n);
          return 0;
        },
        &waits);
  });

  EXPECT_TRUE(insert_traffic_sample(*store_, kT + 13'000, 1, 1));
  EXPECT_TRUE(upsert_meta(*store_, "last_traffic_sample", std::to_string(kT + 13'000)));
  EXPECT_TRUE(load_connections(*store_, 10));
  EXPECT_TRUE(get_meta(*store_, "last_refresh"));
  EXPECT_EQ(waits, 0);
  EXPECT_EQ(count_traffic_samples(*store_).value_or(-1), 3);

  ASSERT_TRUE(copy->execute_batch("COMMIT"));
  EXPECT_TRUE(insert_traffic_sample(*store_, kT + 16'000, 1, 1));
  EXPECT_EQ(file_count(*store_, "SELECT COUNT(*) FROM traffic_samples"), 4);
  EXPECT_EQ(file_count(*store_, "SELECT hit_count FROM connection_history WHERE id = 'c0'"), 2);
}

// Every orderly exit writes what is held; what the passes hold after it is
// written at once. The next start finds the demo seed, the counts, the
// samples and the status keys.
TEST_F(HeldWrites, WhatIsHeldAtTheExitIsInTheFileAtTheNextStart) {
  ASSERT_TRUE(seed_demo_connections(*store_, kT));
  for (int i = 1; i <= 4; ++i) pass(*store_, kT + i * 10'000, 2);
  ASSERT_TRUE(write_held_before_exit(*store_));
  pass(*store_, kT + 50'000, 2);
  const auto file = dir_ / "pelvorn.db";
  store_.reset();  // the process ends: nothing of the store runs

  auto reopened = open_database(file);
  ASSERT_TRUE(reopened) << format_storage_error(reopened.error());
  Storage& next = **reopened;
  EXPECT_EQ(is_seeded(next).value_or(false), true);
  EXPECT_EQ(get_meta(next, "live_collector").value_or(std::nullopt), "1");
  EXPECT_EQ(get_meta(next, "last_refresh").value_or(std::nullopt), std::to_string(kT + 50'000));
  EXPECT_EQ(get_meta(next, "last_traffic_sample").value_or(std::nullopt), std::to_string(kT + 50'000));
  EXPECT_EQ(file_count(next, "SELECT hit_count FROM connection_history WHERE id = 'c0'"), 5);
  EXPECT_EQ(file_count(next, "SELECT hit_count FROM dns_activity WHERE id = 'app.exe:c0.example'"), 5);
  EXPECT_EQ(file_count(next, "SELECT COUNT(*) FROM traffic_samples"), 5);
}

// Two copies on one file (the program has no single-instance guard): a
// count held by one adds to the other's, and a time held by one never moves
// back a newer one that the other wrote meanwhile. One copy alone keeps
// the statements' own rule when its clock moves back.
TEST_F(HeldWrites, AHeldTimeNeverMovesBackAnotherCopysNewerOne) {
  auto b = open_database(dir_ / "pelvorn.db");
  ASSERT_TRUE(b) << format_storage_error(b.error());
  Storage& a = *store_;
  const auto x = [](std::int64_t ts) { return std::vector{plain_connection("x", ts)}; };
  ASSERT_TRUE(replace_live_snapshot(a, x(kT)));            // a new row, written at once
  ASSERT_TRUE(replace_live_snapshot(**b, x(kT)));          // steady for b: held
  ASSERT_TRUE(replace_live_snapshot(a, x(kT + 10'000)));   // held
  ASSERT_TRUE(flush_deferred_writes(a));
  auto seen = query_history(**b, {.limit = 1});  // b's read merges its own held touch
  ASSERT_TRUE(seen);
  ASSERT_EQ(seen->size(), 1u);
  EXPECT_EQ(seen->front().last_seen, kT + 10'000);
  EXPECT_EQ(seen->front().hit_count, 3u);
  ASSERT_TRUE(flush_deferred_writes(**b));
  EXPECT_EQ(file_count(a, "SELECT last_seen FROM connection_history WHERE id = 'x'"), kT + 10'000);
  EXPECT_EQ(file_count(a, "SELECT hit_count FROM connection_history WHERE id = 'x'"), 3);

  // One copy whose clock moved back: the later pass's time stands.
  b->reset();
  ASSERT_TRUE(replace_live_snapshot(a, x(kT + 20'000)));
  ASSERT_TRUE(flush_deferred_writes(a));
  ASSERT_TRUE(replace_live_snapshot(a, x(kT + 15'000)));
  ASSERT_TRUE(flush_deferred_writes(a));
  EXPECT_EQ(file_count(a, "SELECT last_seen FROM connection_history WHERE id = 'x'"), kT + 15'000);
}

// After a long suspend: active rows whose file time is older than the cut,
// beside as many later ones that left the snapshot, and a pass between two chunks of
// the clean-up that holds new times for the active ones. Whichever runs
// first, the plain statements keep every active row with its first
// sighting and counts.
TEST_F(HeldWrites, NoCleanUpChunkDeletesARowAPassKeptBetweenChunks) {
  constexpr int kRows = 600;
  constexpr std::int64_t kDay = 86'400'000;
  ASSERT_TRUE(replace_live_snapshot(*store_, at(kT, kRows)));
  // Seen after them, but gone: the oldest rows due are the live ones.
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kRows) +
       ") INSERT INTO connection_history (id, first_seen, last_seen, is_active, hit_count, pid, process_name,"
       " local_ip, local_port, remote_ip, remote_port, protocol, direction) SELECT 'gone-' || i, " +
       std::to_string(kT + 1000) + ", " + std::to_string(kT + 1000) +
       ", 0, 1, 1, 'p.exe', '10.0.0.1', 1, '8.8.8.8', 443, 'TCP', 'outbound' FROM n");
  bool passed = false;
  auto deleted = delete_history_before(*store_, kT + kDay, [&] {
    if (passed) return;
    passed = true;
    ASSERT_TRUE(replace_live_snapshot(*store_, at(kT + 2 * kDay, kRows)));
  });
  ASSERT_TRUE(deleted) << format_storage_error(deleted.error());
  ASSERT_TRUE(passed);
  EXPECT_EQ(*deleted, static_cast<std::uint64_t>(kRows));
  ASSERT_TRUE(flush_deferred_writes(*store_));
  EXPECT_EQ(count_history_rows(*store_).value_or(-1), kRows);
  EXPECT_EQ(file_count(*store_, "SELECT COUNT(*) FROM connection_history WHERE is_active = 1"), kRows);
  // Kept, not deleted and inserted anew: every row keeps its first sighting
  // and counts both.
  EXPECT_EQ(file_count(*store_, "SELECT COUNT(*) FROM connection_history WHERE first_seen = " + std::to_string(kT) +
                                    " AND hit_count = 2 AND last_seen = " + std::to_string(kT + 2 * kDay)),
            kRows);
}

// The two held status times across two copies: a copy that holds an
// earlier time than the other wrote reads and writes the other's, and one
// copy's own clock moving back stands, whatever else another connection
// committed meanwhile.
TEST_F(HeldWrites, AHeldStatusTimeNeverMovesBackAnotherCopysNewerOne) {
  auto b = open_database(dir_ / "pelvorn.db");
  ASSERT_TRUE(b) << format_storage_error(b.error());
  Storage& a = *store_;
  const auto meta = [](Storage& s, const char* key) { return get_meta(s, key).value_or(std::nullopt).value_or("-"); };
  const auto file = [&](const char* key) {
    return file_count(a, std::string("SELECT CAST(value AS INTEGER) FROM meta WHERE key = '") + key + "'");
  };
  for (const char* key : {"last_refresh", "last_traffic_sample"}) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(upsert_meta(a, key, std::to_string(kT + 1000)));  // held by a
    ASSERT_TRUE(upsert_meta(**b, key, std::to_string(kT + 2000)));
    ASSERT_TRUE(flush_deferred_writes(**b));
    EXPECT_EQ(meta(a, key), std::to_string(kT + 2000));
    ASSERT_TRUE(flush_deferred_writes(a));
    EXPECT_EQ(file(key), kT + 2000);

    // a's own time, written; then a's clock moves back while b writes
    // something else.
    ASSERT_TRUE(upsert_meta(a, key, std::to_string(kT + 3000)));
    ASSERT_TRUE(flush_deferred_writes(a));
    ASSERT_TRUE(upsert_meta(a, key, std::to_string(kT + 2500)));
    ASSERT_TRUE(upsert_meta(**b, "history_retention_days", "20"));
    EXPECT_EQ(meta(a, key), std::to_string(kT + 2500));
    ASSERT_TRUE(flush_deferred_writes(a));
    EXPECT_EQ(file(key), kT + 2500);
  }
}

// This copy's clock moving back is kept row by row, although another
// connection committed something else while the time was held.
TEST_F(HeldWrites, OwnClockMovingBackStandsWhileAnotherCopyWritesOtherRows) {
  auto b = open_database(dir_ / "pelvorn.db");
  ASSERT_TRUE(b) << format_storage_error(b.error());
  Storage& a = *store_;
  const std::vector x = {plain_connection("x", kT + 20'000)};
  ASSERT_TRUE(replace_live_snapshot(a, x));
  ASSERT_TRUE(flush_deferred_writes(a));
  ASSERT_TRUE(replace_live_snapshot(a, {plain_connection("x", kT + 20'000)}));  // held
  ASSERT_TRUE(upsert_meta(**b, "history_retention_days", "20"));
  ASSERT_TRUE(replace_live_snapshot(a, {plain_connection("x", kT + 15'000)}));
  auto seen = query_history(a, {.limit = 1});
  ASSERT_TRUE(seen);
  ASSERT_EQ(seen->size(), 1u);
  EXPECT_EQ(seen->front().last_seen, kT + 15'000);
  EXPECT_EQ(seen->front().hit_count, 3u);
  ASSERT_TRUE(flush_deferred_writes(a));
  EXPECT_EQ(file_count(a, "SELECT last_seen FROM connection_history WHERE id = 'x'"), kT + 15'000);
  EXPECT_EQ(file_count(a, "SELECT hit_count FROM connection_history WHERE id = 'x'"), 3);
}

TEST_F(HeldWrites, CountsInChunksCountEveryRowAndTheHeldSamples) {
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 45000) "
       "INSERT INTO traffic_samples (timestamp, download_bps, upload_bps) SELECT i, 1, 1 FROM n;"
       "DELETE FROM traffic_samples WHERE id % 1000 = 7;");
  ASSERT_TRUE(insert_traffic_sample(*store_, kT, 1, 1));
  ASSERT_TRUE(insert_traffic_sample(*store_, kT + 3'000, 1, 1));
  EXPECT_EQ(count_traffic_samples(*store_).value_or(-1), 45'000 - 45 + 2);
  exec("DELETE FROM traffic_samples");
  EXPECT_EQ(count_traffic_samples(*store_).value_or(-1), 0);
  EXPECT_EQ(count_history_rows(*store_).value_or(-1), 0);
}

}  // namespace
}  // namespace pelvorn::storage
