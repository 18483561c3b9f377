// The passes' writes of times and counts are held back: a steady pass
// writes nothing to the file, every read returns what it would if they had
// been written, a failed pass holds nothing back, and the clean-up never
// deletes a row that a held-back time keeps.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "plain_records.hpp"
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

class DeferredWritesTest : public StoreTest {
 protected:
  // A monitor pass and a sample, as the program makes them at rest.
  void pass(std::int64_t ts) {
    const auto records = at(ts);
    ASSERT_TRUE(record_dns_activity(*store_, records));
    ASSERT_TRUE(replace_live_snapshot(*store_, records));
    ASSERT_TRUE(upsert_meta(*store_, "last_refresh", std::to_string(ts)));
    ASSERT_TRUE(insert_traffic_sample(*store_, ts, 10, 20));
    ASSERT_TRUE(upsert_meta(*store_, "last_traffic_sample", std::to_string(ts)));
  }

  std::int64_t pages() {
    return pelvorn::storage::with_raw_connection(*store_, [](Connection& c) { return c.pages_written(); });
  }

  HistoryRow history_row(std::string_view id) {
    auto rows = query_history(*store_, {.limit = -1});
    EXPECT_TRUE(rows);
    for (const auto& r : rows.value_or(std::vector<HistoryRow>{})) {
      if (r.id == id) return r;
    }
    ADD_FAILURE() << "no history row " << id;
    return {};
  }
};

TEST_F(DeferredWritesTest, SteadyPassesWriteNothingUntilTheyAreFlushed) {
  pass(kT);
  ASSERT_TRUE(flush_deferred_writes(*store_));
  const std::int64_t before = pages();
  for (int i = 1; i <= 5; ++i) pass(kT + i * 10'000);
  EXPECT_EQ(pages() - before, 0);

  ASSERT_TRUE(flush_deferred_writes(*store_));
  EXPECT_GT(pages() - before, 0);
  // What the five passes held back is all in the file now.
  EXPECT_EQ(count("SELECT COUNT(*) FROM traffic_samples"), 6);
  EXPECT_EQ(count("SELECT COUNT(*) FROM connection_history WHERE last_seen = 1800000050000 AND hit_count = 6"), 40);
  EXPECT_EQ(count("SELECT COUNT(*) FROM dns_activity WHERE last_seen = 1800000050000 AND hit_count = 6"), 40);
  EXPECT_EQ(count("SELECT COUNT(*) FROM meta WHERE key = 'last_refresh' AND value = '1800000050000'"), 1);
}

TEST_F(DeferredWritesTest, ReadsSeeWhatIsHeldBack) {
  pass(kT);
  pass(kT + 10'000);
  pass(kT + 20'000);

  EXPECT_EQ(get_meta(*store_, "last_refresh").value_or(std::nullopt), "1800000020000");
  EXPECT_EQ(get_meta(*store_, "last_traffic_sample").value_or(std::nullopt), "1800000020000");
  EXPECT_EQ(count_traffic_samples(*store_).value_or(-1), 3);
  auto samples = load_traffic_samples_since(*store_, kT + 10'000, 300);
  ASSERT_TRUE(samples);
  ASSERT_EQ(samples->size(), 2u);
  EXPECT_EQ(samples->back().timestamp, kT + 20'000);

  const HistoryRow row = history_row("c3");
  EXPECT_EQ(row.first_seen, kT);
  EXPECT_EQ(row.last_seen, kT + 20'000);
  EXPECT_EQ(row.hit_count, 3u);
  auto dns = load_dns_activity(*store_, {}, 100);
  ASSERT_TRUE(dns);
  ASSERT_EQ(dns->size(), 40u);
  for (const auto& pair : *dns) {
    EXPECT_EQ(pair.last_seen, kT + 20'000) << pair.id;
    EXPECT_EQ(pair.hit_count, 3u) << pair.id;
  }
}

TEST_F(DeferredWritesTest, AFailedPassHoldsNothingBack) {
  pass(kT);
  // The next pass drops c39, and making it inactive fails.
  exec("CREATE TRIGGER refuse BEFORE UPDATE OF is_active ON connection_history WHEN NEW.is_active = 0 "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  EXPECT_FALSE(replace_live_snapshot(*store_, at(kT + 10'000, 39)));
  const HistoryRow row = history_row("c3");
  EXPECT_EQ(row.last_seen, kT);
  EXPECT_EQ(row.hit_count, 1u);
}

TEST_F(DeferredWritesTest, AChangedRowTakesItsHeldTimeAndCountFirst) {
  pass(kT);
  pass(kT + 10'000);
  auto changed = at(kT + 20'000);
  changed[3].bytes_sent = 500;
  ASSERT_TRUE(replace_live_snapshot(*store_, changed));
  // Written at once, with the count the held sighting left.
  EXPECT_EQ(count("SELECT COUNT(*) FROM connection_history WHERE id = 'c3' AND hit_count = 3 AND bytes_sent = 500"),
            1);
  const HistoryRow row = history_row("c3");
  EXPECT_EQ(row.last_seen, kT + 20'000);
  EXPECT_EQ(row.hit_count, 3u);
}

TEST_F(DeferredWritesTest, TheCleanUpKeepsRowsAHeldTimeKeeps) {
  pass(kT);
  ASSERT_TRUE(flush_deferred_writes(*store_));
  pass(kT + 60'000);
  // In the file every row is older than the cut; their held time is not.
  auto deleted = delete_history_before(*store_, kT + 30'000);
  ASSERT_TRUE(deleted);
  EXPECT_EQ(*deleted, 0u);
  auto samples = delete_traffic_samples_before(*store_, kT + 30'000);
  ASSERT_TRUE(samples);
  EXPECT_EQ(*samples, 1u);
  EXPECT_EQ(count_history_rows(*store_).value_or(-1), 40);
  EXPECT_EQ(count_traffic_samples(*store_).value_or(-1), 1);
}

TEST(DeferredWritesClock, HeldWritesFallDueWithinTheBound) {
  DeferredWrites held;
  const auto now = std::chrono::steady_clock::now();
  EXPECT_FALSE(held.due(now + std::chrono::hours(1)));
  held.add_sample({1, 2, 3});
  EXPECT_FALSE(held.due(now + DeferredWrites::kHoldAtMost - std::chrono::seconds(1)));
  EXPECT_TRUE(held.due(std::chrono::steady_clock::now() + DeferredWrites::kHoldAtMost));
  EXPECT_FALSE(held.empty());
}

}  // namespace
}  // namespace pelvorn::storage
