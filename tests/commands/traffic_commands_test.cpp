// get_traffic_summary and list_traffic_samples through the handler: the
// current rates from the newest recent sample, the session totals and state
// keys, and the sample series with its point count clamped.

#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "core/wall_clock.hpp"
#include "json_fields.hpp"
#include "storage/raw_access.hpp"
#include "storage/traffic.hpp"

namespace pelvorn::commands {
namespace {

using Strings = std::vector<std::string>;

// Fixture that writes samples and sampler keys straight into the store, then reads them back
// through the handler's two traffic commands. Timestamps are in milliseconds, so a test of recency
// has to build them from wall_clock_ms().
class TrafficCommands : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    register_store();
    register_sampler();
  }

  void sample(std::int64_t at, std::uint64_t down, std::uint64_t up) {
    ASSERT_TRUE(storage::insert_traffic_sample(*store_, at, down, up));
  }
  // `n` samples at 1000, 1001, ... with download rate i and upload 2i, in
  // one statement.
  void samples(int n) {
    // The recursive query seeds i with 0 and adds rows while i + 1 < n: samples(3) gives 1000,
    // 1001 and 1002. The seed row does not depend on n, so n below 1 still inserts one sample.
    ASSERT_TRUE(pelvorn::storage::with_raw_connection(*store_, [&](storage::Connection& c) {
      return c.execute(
          "INSERT INTO traffic_samples (timestamp, download_bps, upload_bps) "
          "WITH RECURSIVE s(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM s WHERE i + 1 < ?1) "
          "SELECT 1000 + i, i, 2 * i FROM s",
          static_cast<std::int64_t>(n));
    }));
  }
  void meta(std::string_view key, std::string_view value) { ASSERT_TRUE(storage::upsert_meta(*store_, key, value)); }

  std::string summary() {
    const auto r = call("get_traffic_summary");
    EXPECT_TRUE(r.ok) << r.json;
    return r.json;
  }
  // Counts the points by their timestamp fields. A rejection holds none and would pass for an
  // empty series, hence the check on r.ok.
  std::size_t points(const std::string& args) {
    const auto r = call("list_traffic_samples", args);
    EXPECT_TRUE(r.ok) << r.json;
    return field_values(r.json, "timestamp").size();
  }
};

TEST_F(TrafficCommands, SummaryTakesTheRatesOfTheNewestRecentSampleOnly) {
  give_traffic("app.exe", 5000, 700);  // two old passes: session totals and two stored samples
  const std::int64_t now = wall_clock_ms();
  sample(now - 9000, 111, 222);
  sample(now - 3000, 333, 444);
  // Inserted last but the oldest of the three by time, so the rates must be picked by timestamp
  // and not by insertion order. It still counts: two samples from give_traffic and these three
  // make sampleCount 5.
  sample(now - 60'000, 999, 999);
  meta("traffic_sampler", "1");
  meta("last_traffic_sample", "+1700000000123");
  EXPECT_EQ(summary(),
            "{\"downloadBps\":333,\"uploadBps\":444,\"sessionDownloadBytes\":5000,\"sessionUploadBytes\":700,"
            "\"sampleCount\":5,\"liveSampler\":true,\"lastSample\":1700000000123}");
}

TEST_F(TrafficCommands, WithoutARecentSampleTheRatesAreZeroAndTheRestStays) {
  give_traffic("app.exe", 5000, 700);  // the sampler's keys stay as its last pass left them
  sample(wall_clock_ms() - 60'000, 999, 999);
  EXPECT_EQ(summary(),
            "{\"downloadBps\":0,\"uploadBps\":0,\"sessionDownloadBytes\":5000,\"sessionUploadBytes\":700,"
            "\"sampleCount\":3,\"liveSampler\":true,\"lastSample\":1700000100000}");
}

// Only the exact text "1" means a live sampler. The last sample must be a whole signed integer
// with nothing around it: "4.2", " 42", an empty text and a number too large for 64 bits come out
// as null, not as an error or a partial value.
TEST_F(TrafficCommands, SamplerStateKeysAreReadStrictly) {
  struct Case {
    const char* live;
    const char* last;
    const char* expected;
  };
  const Case cases[] = {
      {"1", "-42", "\"liveSampler\":true,\"lastSample\":-42"},
      {"true", "42", "\"liveSampler\":false,\"lastSample\":42"},
      {" 1", "4.2", "\"liveSampler\":false,\"lastSample\":null"},
      {"11", "", "\"liveSampler\":false,\"lastSample\":null"},
      {"", "99999999999999999999", "\"liveSampler\":false,\"lastSample\":null"},
      {"0", " 42", "\"liveSampler\":false,\"lastSample\":null"},
  };
  for (const auto& c : cases) {
    meta("traffic_sampler", c.live);
    meta("last_traffic_sample", c.last);
    EXPECT_NE(summary().find(c.expected), std::string::npos) << c.live << " / " << c.last;
  }
}

TEST_F(TrafficCommands, SamplePointCountIsClampedIntoItsRange) {
  samples(2500);
  struct Case {
    const char* args;
    std::size_t points;
  };
  // The default is 300 and the range 10 to 2000. A count of 2^64 - 1 is decoded and then clamped,
  // not refused. The 2500 samples end at 3499 and sinceMs is inclusive, so 3499 finds one sample
  // and 3500 none.
  const Case cases[] = {
      {R"({"sinceMs":0})", 300},
      {R"({"sinceMs":0,"maxPoints":null})", 300},
      {R"({"sinceMs":0,"maxPoints":0})", 10},
      {R"({"sinceMs":0,"maxPoints":5})", 10},
      {R"({"sinceMs":0,"maxPoints":10})", 10},
      {R"({"sinceMs":0,"maxPoints":11})", 11},
      {R"({"sinceMs":0,"maxPoints":2000})", 2000},
      {R"({"sinceMs":0,"maxPoints":5000})", 2000},
      {R"({"sinceMs":0,"maxPoints":18446744073709551615})", 2000},
      {R"({"sinceMs":3499,"maxPoints":5000})", 1},   // only the last sample is recent enough
      {R"({"sinceMs":3500})", 0},
      {R"({"sinceMs":-9223372036854775808,"maxPoints":100})", 100},
  };
  for (const auto& c : cases) EXPECT_EQ(points(c.args), c.points) << c.args;
}

TEST_F(TrafficCommands, ShortSeriesComeBackWholeAndLongOnesAveraged) {
  samples(150);
  EXPECT_EQ(points(R"({"sinceMs":0})"), 150u);
  samples(301 - 150);  // same timestamps again: 301 rows in all
  // 301 rows are one above the default of 300, so averaging sets in and gives exactly 300 points.
  // Rows with equal timestamps count separately; merged, they would leave 151 and come back whole.
  EXPECT_EQ(points(R"({"sinceMs":0})"), 300u);
}

TEST_F(TrafficCommands, AveragedPointsCarryTheirRangesLastTimestampAndTruncatedMean) {
  // Range k runs from floor(2.5k) to ceil(2.5(k + 1)) - 1, so neighbours may share a sample:
  // sample 2 lies in both of the first two. The first range holds downloads 0, 1, 2 and uploads 0,
  // 2, 4, which gives means 1 and 2 at timestamp 1002.
  samples(25);
  const auto r = call("list_traffic_samples", R"({"sinceMs":1000,"maxPoints":10})");
  ASSERT_TRUE(r.ok) << r.json;
  // r = 2.5: ranges 0-2, 2-4, 5-7, 7-9, 10-12, 12-14, 15-17, 17-19, 20-22, 22-24.
  EXPECT_EQ(field_values(r.json, "timestamp"),
            (Strings{"1002", "1004", "1007", "1009", "1012", "1014", "1017", "1019", "1022", "1024"}));
  EXPECT_EQ(field_values(r.json, "downloadBps"),
            (Strings{"1", "3", "6", "8", "11", "13", "16", "18", "21", "23"}));
  EXPECT_EQ(field_values(r.json, "uploadBps").front(), "2");
}

TEST_F(TrafficCommands, SampleArgumentsAreDecodedStrictly) {
  samples(3);
  // sinceMs has to be present as a whole number, and maxPoints may not be negative or fractional.
  // With three samples stored, a call that ignored the bad argument would answer with timestamps.
  for (const char* bad : {R"({})", R"({"sinceMs":null})", R"({"sinceMs":1.5})", R"({"sinceMs":"0"})",
                          R"({"sinceMs":0,"maxPoints":-1})", R"({"sinceMs":0,"maxPoints":2.5})"}) {
    const auto r = call("list_traffic_samples", bad);
    EXPECT_FALSE(r.ok) << bad;
    EXPECT_EQ(r.json.find("timestamp"), std::string::npos) << bad;
  }
  EXPECT_EQ(call("list_traffic_samples", R"({"sinceMs":0,"extra":[1]})").json,
            "[{\"timestamp\":1000,\"downloadBps\":0,\"uploadBps\":0},{\"timestamp\":1001,\"downloadBps\":1,"
            "\"uploadBps\":2},{\"timestamp\":1002,\"downloadBps\":2,\"uploadBps\":4}]");
}

TEST_F(TrafficCommands, AnEmptySeriesIsNoError) {
  EXPECT_EQ(call("list_traffic_samples", R"({"sinceMs":0})").json, "[]");
  EXPECT_NE(summary().find("\"downloadBps\":0,\"uploadBps\":0,"), std::string::npos);
}

TEST_F(TrafficCommands, AStoreFailureRejectsWithItsText) {
  ASSERT_TRUE(pelvorn::storage::with_raw_connection(
      *store_, [](storage::Connection& c) { return c.execute_batch("DROP TABLE traffic_samples;"); }));
  for (const char* command : {"get_traffic_summary", "list_traffic_samples"}) {
    const auto r = call(command, R"({"sinceMs":0})");
    EXPECT_FALSE(r.ok);
    // rfind with position 0 can match only at the start, so this tests a prefix. The leading quote
    // is there because a rejection is itself a JSON string.
    EXPECT_EQ(r.json.rfind("\"sqlite error: ", 0), 0u) << r.json;
  }
}

}  // namespace
}  // namespace pelvorn::commands
