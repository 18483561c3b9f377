#include "traffic/traffic_summary.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "storage/traffic.hpp"
#include "support/temp_dir.hpp"

namespace pelvorn::traffic {
namespace {

struct TrafficSummaryTest : ::testing::Test {
  pelvorn::testing::TempDir dir;
  storage::StorageHandle store = *storage::open_database(dir / "pelvorn.db");
  TrafficSampler sampler;

  void sample(std::int64_t at, std::uint64_t down) {
    ASSERT_TRUE(storage::insert_traffic_sample(*store, at, down, down + 1));
  }
  TrafficSummary at(std::int64_t now) {
    auto s = summarize_traffic(*store, sampler, now);
    EXPECT_TRUE(s) << storage::format_storage_error(s.error());
    return s.value_or(TrafficSummary{});
  }
};

TEST_F(TrafficSummaryTest, TheWindowReachesBackExactlyTenSeconds) {
  constexpr std::int64_t now = 1'700'000'000'000;
  sample(now - 10'001, 7);
  EXPECT_EQ(at(now).download_bps, 0u);
  sample(now - 10'000, 8);
  EXPECT_EQ(at(now).download_bps, 8u);
  EXPECT_EQ(at(now).upload_bps, 9u);
  EXPECT_EQ(at(now).sample_count, 2u);
}

TEST_F(TrafficSummaryTest, TheNewestSampleWinsWhateverTheOrderItWasStored) {
  constexpr std::int64_t now = 1'700'000'000'000;
  sample(now - 1000, 50);
  sample(now - 8000, 10);
  sample(now + 500, 70);  // a clock step back after the sample was taken
  sample(now - 4000, 30);
  EXPECT_EQ(at(now).download_bps, 70u);
}

TEST_F(TrafficSummaryTest, AClockAtTheEpochLooksBackToMinusTenSeconds) {
  sample(-10'000, 3);
  sample(-10'001, 4);
  EXPECT_EQ(at(0).download_bps, 3u);
  EXPECT_EQ(at(std::numeric_limits<std::int64_t>::min()).download_bps, 3u);  // saturates: everything counts
}

}  // namespace
}  // namespace pelvorn::traffic
