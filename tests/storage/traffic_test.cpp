/*
 * Writes samples into a fresh store for each test and reads them back through load, which turns a
 * read error into a test failure. Thinning many rows into few points is checked twice: with
 * averages worked by hand, and against reference_thinning, which computes them from rows kept in
 * memory. The remaining store tests cover full-range rates, a row of the wrong type and deletion
 * by time. The JSON test needs no store.
 */
#include "storage/traffic.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "store_fixture.hpp"

namespace pelvorn::storage {
namespace {

using TrafficStore = StoreTest;

// After an error the test goes on with an empty list, so a test that expects the error calls
// load_traffic_samples_since itself.
std::vector<TrafficSample> load(Storage& s, std::int64_t since, std::uint64_t points) {
  auto r = load_traffic_samples_since(s, since, points);
  EXPECT_TRUE(r) << format_storage_error(r.error());
  return r.value_or(std::vector<TrafficSample>{});
}

// The averaging as a plain two-step computation over all rows, to compare
// the streaming read against.
std::vector<TrafficSample> reference_thinning(const std::vector<TrafficSample>& rows, std::uint64_t n) {
  const std::uint64_t e = rows.size();
  // Past this line r is above 1, so each bucket starts inside the rows.
  if (n < 2 || e <= n) return rows;
  const double r = static_cast<double>(e) / static_cast<double>(n);
  std::vector<TrafficSample> out;
  for (std::uint64_t g = 0; g < n; ++g) {
    // A bucket runs from the rounded-down start to the rounded-up end, so a border that falls
    // inside a row gives that row to both neighbours. With r = 2.5, bucket 0 ends before row 3 and
    // bucket 1 starts at row 2.
    const auto start = static_cast<std::uint64_t>(std::floor(g * r));
    auto end = static_cast<std::uint64_t>(std::ceil((g + 1) * r));
    // Keeps the end within the rows even if the product rounds upwards, and leaves at least one
    // row, so the divisions below never divide by zero.
    end = std::max(std::min(end, e), start + 1);
    std::uint64_t down = 0, up = 0;
    for (auto i = start; i < end; ++i) {
      down += rows[i].download_bps;
      up += rows[i].upload_bps;
    }
    // A point carries the time of its bucket's last row, not a mean time.
    out.push_back({rows[end - 1].timestamp, down / (end - start), up / (end - start)});
  }
  return out;
}

TEST_F(TrafficStore, TenSamplesIntoFourPointsShareBorderSamples) {
  // Rates 10, 20, ..., 100 at timestamps 1000, 1001, ...; inserted out of
  // order to show the read orders by time.
  for (int i = 9; i >= 0; --i) {
    ASSERT_TRUE(insert_traffic_sample(*store_, 1000 + i, 10 * (i + 1), 100 * (i + 1)));
  }
  // r = 2.5: buckets 0..2, 2..4, 5..7, 7..9.
  const std::vector<TrafficSample> expected = {
      {1002, 20, 200}, {1004, 40, 400}, {1007, 70, 700}, {1009, 90, 900}};
  // Bucket 0 averages 10, 20 and 30 to 20 at time 1002. The 30 counts again in bucket 1, where 30,
  // 40 and 50 give 40.
  EXPECT_EQ(load(*store_, 0, 4), expected);
  // Samples before `since` are not read: 1005..1009 into 2 points, r = 2.5
  // again over the five rows: buckets 0..2 and 2..4.
  const std::vector<TrafficSample> tail = {{1007, 70, 700}, {1009, 90, 900}};
  EXPECT_EQ(load(*store_, 1005, 2), tail);
}

TEST_F(TrafficStore, FewRowsOrFewerThanTwoPointsComeBackUnchanged) {
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(insert_traffic_sample(*store_, 50 + i, i, 2 * i));
  const auto all = load(*store_, 0, 1000);
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all.front(), (TrafficSample{50, 0, 0}));
  EXPECT_EQ(all.back(), (TrafficSample{54, 4, 8}));
  // Here 0 and 1 ask for no thinning, and 5 equals the number of rows.
  EXPECT_EQ(load(*store_, 0, 0), all);
  EXPECT_EQ(load(*store_, 0, 1), all);
  EXPECT_EQ(load(*store_, 0, 5), all);
  EXPECT_TRUE(load(*store_, 55, 3).empty());
}

TEST_F(TrafficStore, AveragesTruncate) {
  // The sums are 5 and 16, and a third of each is cut to 1 and 5. All six share one timestamp, so
  // the expected values need them read in the order they were inserted.
  for (std::uint64_t rate : {1, 2, 2, 5, 5, 6}) ASSERT_TRUE(insert_traffic_sample(*store_, 10, rate, rate));
  // r = 3, whole: buckets 0..2 and 3..5 share nothing.
  const std::vector<TrafficSample> expected = {{10, 1, 1}, {10, 5, 5}};
  EXPECT_EQ(load(*store_, 0, 2), expected);
}

TEST_F(TrafficStore, StreamingReadMatchesTheTwoStepAveraging) {
  // The fixed seed gives the same rates on every run.
  std::mt19937_64 rng(7);
  std::vector<TrafficSample> rows;
  for (int i = 0; i < 997; ++i) {
    rows.push_back({i * 3000, rng() % 5'000'000, rng() % 900'000});
    ASSERT_TRUE(insert_traffic_sample(*store_, rows.back().timestamp, rows.back().download_bps, rows.back().upload_bps));
  }
  // 997 is prime, so r is fractional for each count below it and borders fall inside rows. 498 and
  // 499 put r just above and just below 2, while 997 and 2000 return the rows unchanged.
  for (std::uint64_t n : {2u, 3u, 7u, 168u, 300u, 498u, 499u, 996u, 997u, 2000u}) {
    EXPECT_EQ(load(*store_, 0, n), reference_thinning(rows, n)) << n;
  }
}

TEST_F(TrafficStore, RatesRoundTripBitForBitThroughSignedStorage) {
  // Too large for a signed 64-bit integer: the same bits read as signed are -16.
  const std::uint64_t huge = 0xFFFF'FFFF'FFFF'FFF0ull;
  ASSERT_TRUE(insert_traffic_sample(*store_, -5, huge, 1));
  const auto rows = load(*store_, -10, 300);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (TrafficSample{-5, huge, 1}));
}

TEST_F(TrafficStore, ARowThatIsNotIntegersFailsTheWholeRead) {
  ASSERT_TRUE(insert_traffic_sample(*store_, 1, 1, 1));
  exec("INSERT INTO traffic_samples (timestamp, download_bps, upload_bps) VALUES (2, 'fast', 3)");
  // The valid row at time 1 must not come back as a partial result, whether the read thins or
  // returns all rows.
  for (std::uint64_t points : {300u, 0u}) {
    auto r = load_traffic_samples_since(*store_, 0, points);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, StorageError::Kind::Sqlite);
  }
}

TEST_F(TrafficStore, CountAndDeleteBeforeIsStrict) {
  for (std::int64_t t : {100, 199, 200, 201}) ASSERT_TRUE(insert_traffic_sample(*store_, t, 1, 1));
  EXPECT_EQ(*count_traffic_samples(*store_), 4);
  // Takes 100 and 199; the row exactly at 200 stays.
  EXPECT_EQ(*delete_traffic_samples_before(*store_, 200), 2u);
  EXPECT_EQ(*count_traffic_samples(*store_), 2);
  EXPECT_EQ(load(*store_, 0, 300).front().timestamp, 200);
}

TEST(TrafficRecords, JsonForms) {
  // The whole text is compared, so key order and spacing count too, and differing values show up
  // swapped fields.
  EXPECT_EQ(to_json(TrafficSample{5, 6, 7}), R"({"timestamp":5,"downloadBps":6,"uploadBps":7})");
  EXPECT_EQ(to_json(std::vector<TrafficSample>{{1, 2, 3}, {4, 5, 6}}),
            R"([{"timestamp":1,"downloadBps":2,"uploadBps":3},{"timestamp":4,"downloadBps":5,"uploadBps":6}])");
  // An absent last sample is written as null rather than left out.
  EXPECT_EQ(to_json(TrafficSummary{1, 2, 3, 4, 5, true, std::nullopt}),
            R"({"downloadBps":1,"uploadBps":2,"sessionDownloadBytes":3,"sessionUploadBytes":4,)"
            R"("sampleCount":5,"liveSampler":true,"lastSample":null})");
  EXPECT_EQ(to_json(TrafficSummary{0, 0, 0, 0, 0, false, -12}),
            R"({"downloadBps":0,"uploadBps":0,"sessionDownloadBytes":0,"sessionUploadBytes":0,)"
            R"("sampleCount":0,"liveSampler":false,"lastSample":-12})");
  EXPECT_EQ(to_json(RetentionSettings{30, 7}), R"({"historyRetentionDays":30,"trafficRetentionDays":7})");
  EXPECT_EQ(to_json(RetentionResult{1, 2, 3, 4}),
            R"({"historyDeleted":1,"trafficDeleted":2,"historyRemaining":3,"trafficRemaining":4})");
}

}  // namespace
}  // namespace pelvorn::storage
