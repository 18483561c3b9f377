// Times stamped before the wall clock was set back do not stay above what
// is stamped after it.

#include "storage/times_ahead.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plain_records.hpp"
#include "storage/alerts.hpp"
#include "storage/snapshot.hpp"
#include "storage/traffic.hpp"
#include "store_fixture.hpp"

namespace pelvorn::storage {
namespace {

constexpr std::int64_t kT = 1'800'000'000'000;
constexpr std::int64_t kYear = 365LL * 86'400'000;

class TimesAhead : public StoreTest {
 protected:
  // A monitor pass and a sample at `ts`, with one alert `alert`.
  void pass_at(std::int64_t ts, const std::vector<std::string>& ids, const std::string& alert) {
    std::vector<ConnectionRecord> records;
    for (const std::string& id : ids) records.push_back(plain_connection(id, ts));
    ASSERT_TRUE(replace_live_snapshot(*store_, records));
    SecurityAlert a = plain_alert(alert);
    a.timestamp = ts;
    ASSERT_TRUE(insert_security_alert(*store_, a));
    ASSERT_TRUE(insert_traffic_sample(*store_, ts, 1, 1));
  }
};

// A year ahead, then back to true time: after the first pass of true time
// the new history row, the new alert and the new sample are the newest.
TEST_F(TimesAhead, RowsStampedAheadOfTheClockGoBelowTheNextOnes) {
  pass_at(kT + kYear, {"ahead", "steady"}, "ahead-alert");
  pass_at(kT + kYear + 10'000, {"ahead", "steady"}, "ahead-alert-2");
  auto brought = bring_back_times_ahead(*store_, kT);
  ASSERT_TRUE(brought) << format_storage_error(brought.error());
  EXPECT_TRUE(*brought);
  pass_at(kT + 10'000, {"steady", "new"}, "new-alert");

  auto history = query_history(*store_, {.limit = -1});
  ASSERT_TRUE(history);
  ASSERT_EQ(history->size(), 3u);
  EXPECT_EQ((*history)[0].last_seen, kT + 10'000);
  EXPECT_EQ((*history)[2].id, "ahead");
  EXPECT_EQ((*history)[2].last_seen, kT);
  EXPECT_EQ((*history)[2].first_seen, kT);
  EXPECT_EQ((*history)[2].hit_count, 2u);
  auto alerts = load_security_alerts(*store_, -1, std::nullopt, false);
  ASSERT_TRUE(alerts);
  ASSERT_EQ(alerts->size(), 3u);
  EXPECT_EQ(alerts->front().id, "new-alert");
  auto samples = load_traffic_samples_since(*store_, kT - 300'000, 0);
  ASSERT_TRUE(samples);
  ASSERT_EQ(samples->size(), 3u);
  EXPECT_EQ(samples->back().timestamp, kT + 10'000);
}

// Times within the margin of the clock, or behind it, are left alone and
// nothing is written.
TEST_F(TimesAhead, TimesNotAheadOfTheClockStay) {
  EXPECT_EQ(bring_back_times_ahead(*store_, kT).value_or(true), false);
  pass_at(kT + kTimeAheadMs, {"a"}, "alert");
  ASSERT_TRUE(flush_deferred_writes(*store_));
  EXPECT_EQ(bring_back_times_ahead(*store_, kT).value_or(true), false);
  EXPECT_EQ(count("SELECT last_seen FROM connection_history"), kT + kTimeAheadMs);
  EXPECT_EQ(count("SELECT timestamp FROM security_alerts"), kT + kTimeAheadMs);
}

}  // namespace
}  // namespace pelvorn::storage
