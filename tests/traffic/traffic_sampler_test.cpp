#include "traffic/traffic_sampler.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <future>
#include <thread>
#include <limits>

#ifndef _WIN32
#include <pthread.h>
#endif
#include "storage/raw_access.hpp"
#include "storage/snapshot.hpp"
#include "storage/traffic.hpp"
#include "support/stepped_clock.hpp"
#include "support/temp_dir.hpp"

namespace pelvorn::traffic {
namespace {

using platform::InterfaceCounters;
using pelvorn::testing::TempDir;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
// A time well inside a five-minute period, so no pass applies retention
// unless a test asks for it.
constexpr std::int64_t kT0 = 1'700'000'100'000;

using Rows = std::vector<InterfaceCounters>;

// A wall clock standing at kT0; it outlives every sampler thread.
WallClock& clock_at_t0() {
  static WallClock clock({.wall_ms = [] { return kT0; }, .monotonic_ms = [] { return std::int64_t{0}; }});
  return clock;
}

struct SamplerFixture : ::testing::Test {
  TempDir dir;
  storage::StorageHandle store = *storage::open_database(dir / "pelvorn.db");
  TrafficSampler sampler;
  Rows counters;

  std::expected<PassResult, std::string> pass(std::int64_t now) {
    return sampler.run_pass(*store, [this] { return std::expected<Rows, std::string>(counters); }, now);
  }

  PassResult ok_pass(std::int64_t now) {
    auto r = pass(now);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r.value_or(PassResult{});
  }

  void connections(const std::vector<std::string>& names) {
    std::vector<ConnectionRecord> records;
    for (std::size_t i = 0; i < names.size(); ++i) {
      ConnectionRecord r;
      r.id = "c" + std::to_string(i);
      r.timestamp = kT0;
      r.process_name = names[i];
      r.local_ip = "10.0.0.2";
      r.remote_ip = "203.0.113.7";
      records.push_back(r);
    }
    ASSERT_TRUE(storage::replace_live_snapshot(*store, records));
  }

  std::optional<std::string> meta(const char* key) { return *storage::get_meta(*store, key); }

  std::vector<TrafficSample> samples() { return *storage::load_traffic_samples_since(*store, 0, 0); }
};

TEST_F(SamplerFixture, FirstPassTakesTheBaselineAndStoresZeroRates) {
  EXPECT_EQ(session_traffic_snapshot(sampler), SessionTotals{});
  EXPECT_TRUE(process_traffic_snapshot(sampler).empty());
  connections({"app.exe"});
  counters = {{"eth0", 5000, 700}};

  const auto first = ok_pass(kT0);
  EXPECT_TRUE(first.first_reading);
  ASSERT_EQ(samples().size(), 1u);
  EXPECT_EQ(samples()[0].timestamp, kT0);
  EXPECT_EQ(samples()[0].download_bps, 0u);
  EXPECT_EQ(samples()[0].upload_bps, 0u);
  EXPECT_EQ(meta("traffic_sampler"), "1");
  EXPECT_EQ(meta("last_traffic_sample"), std::to_string(kT0));
  EXPECT_EQ(session_traffic_snapshot(sampler), SessionTotals{});
  EXPECT_TRUE(process_traffic_snapshot(sampler).empty());

  // 3000 ms later the download counter grew by 6000 bytes: 2000 bytes/s.
  counters = {{"eth0", 11000, 1000}};
  const auto second = ok_pass(kT0 + 3000);
  EXPECT_FALSE(second.first_reading);
  EXPECT_EQ(second.download_bps, 2000u);
  EXPECT_EQ(second.upload_bps, 100u);
  EXPECT_EQ(samples().back().download_bps, 2000u);
  EXPECT_EQ(session_traffic_snapshot(sampler), (SessionTotals{6000, 300}));
  EXPECT_EQ(meta("last_traffic_sample"), std::to_string(kT0 + 3000));
}

TEST_F(SamplerFixture, SpreadsByConnectionCountWithTheRemainderToTheHeaviestProcess) {
  connections({"App.exe ", "App.exe ", "App.exe ", "app.exe", "svc.exe", "svc.exe", "  ", ""});
  counters = {{"eth0", 0, 0}};
  ok_pass(kT0);
  counters = {{"eth0", 100, 10}};
  ok_pass(kT0 + 3000);
  const ProcessTrafficTable expected = {{"app.exe", {67, 7}}, {"svc.exe", {33, 3}}};
  EXPECT_EQ(process_traffic_snapshot(sampler), expected);

  // Shares accumulate pass after pass.
  counters = {{"eth0", 106, 10}};
  ok_pass(kT0 + 6000);
  EXPECT_EQ(process_traffic_snapshot(sampler).at("app.exe"), (ProcessTraffic{71, 7}));
  EXPECT_EQ(process_traffic_snapshot(sampler).at("svc.exe"), (ProcessTraffic{35, 3}));
}

TEST_F(SamplerFixture, WithoutNamedConnectionsOnlyTheSessionTotalsGrow) {
  connections({" ", ""});
  counters = {{"eth0", 0, 0}};
  ok_pass(kT0);
  counters = {{"eth0", 500, 50}};
  ok_pass(kT0 + 3000);
  EXPECT_EQ(session_traffic_snapshot(sampler), (SessionTotals{500, 50}));
  EXPECT_TRUE(process_traffic_snapshot(sampler).empty());
}

TEST_F(SamplerFixture, EachInterfaceCountsOnlyItsOwnGrowth) {
  // eth0 resets its counters while wlan0 keeps counting: wlan0's growth
  // still counts and eth0 adds nothing until it grows again.
  counters = {{"eth0", 10'000, 10'000}, {"wlan0", 100, 100}};
  ok_pass(kT0);
  counters = {{"eth0", 40, 40}, {"wlan0", 400, 100}};
  auto p = ok_pass(kT0 + 3000);
  EXPECT_EQ(p.download_delta, 300u);
  EXPECT_EQ(p.upload_delta, 0u);
  counters = {{"eth0", 100, 40}, {"wlan0", 400, 100}};
  p = ok_pass(kT0 + 6000);
  EXPECT_EQ(p.download_delta, 60u) << "measured from the reset value";
}

TEST_F(SamplerFixture, InterfaceThatGoesDownAndComesBackAddsNoLifetimeSpike) {
  connections({"app.exe"});
  counters = {{"eth0", 1000, 1000}, {"vpn0", 50'000'000'000, 9'000'000'000}};
  ok_pass(kT0);
  counters = {{"eth0", 1300, 1100}};  // vpn0 went down
  auto p = ok_pass(kT0 + 3000);
  EXPECT_EQ(p.download_delta, 300u);
  counters = {{"eth0", 1600, 1200}, {"vpn0", 50'000'000'500, 9'000'000'100}};  // back up
  p = ok_pass(kT0 + 6000);
  EXPECT_EQ(p.download_delta, 300u) << "a reappearing interface only sets its baseline";
  EXPECT_EQ(p.upload_delta, 100u);
  EXPECT_EQ(p.download_bps, 100u);
  counters = {{"eth0", 1600, 1200}, {"vpn0", 50'000'000'800, 9'000'000'100}};
  p = ok_pass(kT0 + 9000);
  EXPECT_EQ(p.download_delta, 300u);
  EXPECT_EQ(session_traffic_snapshot(sampler), (SessionTotals{900, 200}));
  EXPECT_EQ(process_traffic_snapshot(sampler).at("app.exe"), (ProcessTraffic{900, 200}));
}

#ifndef _WIN32
TEST_F(SamplerFixture, InterfaceRecreatedUnderTheSameNameStartsFromItsOwnBaseline) {
  // tun0 goes away between two passes and a new tun0 (a new interface
  // index) has already counted past the old one's figures: none of its
  // bytes were measured from the old baseline.
  TempDir sysfs;
  const auto put = [&](const std::string& name, int index, std::uint64_t rx, std::uint64_t tx) {
    const auto base = sysfs / name;
    std::filesystem::remove_all(base);
    std::filesystem::create_directories(base / "statistics");
    const std::pair<const char*, std::string> files[] = {
        {"type", "65534"}, {"operstate", "up"}, {"flags", "0x1091"}, {"ifindex", std::to_string(index)},
        {"statistics/rx_bytes", std::to_string(rx)}, {"statistics/tx_bytes", std::to_string(tx)}};
    for (const auto& [file, value] : files) std::ofstream(base / file) << value << "\n";
  };
  const auto read = [&] { return platform::read_interface_counters_at(sysfs.path()); };
  put("eth0", 2, 1000, 1000);
  put("tun0", 7, 400, 300);
  ASSERT_TRUE(sampler.run_pass(*store, read, kT0));
  put("eth0", 2, 1100, 1000);
  put("tun0", 8, 900, 700);
  auto p = sampler.run_pass(*store, read, kT0 + 3000);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->download_delta, 100u) << "only eth0's growth";
  EXPECT_EQ(p->upload_delta, 0u);
  put("tun0", 8, 950, 720);
  p = sampler.run_pass(*store, read, kT0 + 6000);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->download_delta, 50u) << "the new tun0 counts from its own first reading";
  EXPECT_EQ(p->upload_delta, 20u);
}
#endif

TEST_F(SamplerFixture, ElapsedTimeIsAtLeastOneMillisecond) {
  counters = {{"eth0", 0, 0}};
  ok_pass(kT0);
  counters = {{"eth0", 5, 7}};
  auto p = ok_pass(kT0);  // no time passed
  EXPECT_EQ(p.download_bps, 5000u);
  EXPECT_EQ(p.upload_bps, 7000u);
  counters = {{"eth0", 6, 7}};
  p = ok_pass(kT0 - 10'000);  // clock moved backwards
  EXPECT_EQ(p.download_bps, 1000u);
}

TEST_F(SamplerFixture, HugeDeltasSaturateInsteadOfWrapping) {
  connections({"a.exe", "b.exe", "b.exe"});
  counters = {{"eth0", 0, 0}};
  ok_pass(kT0);
  counters = {{"eth0", kMax, kMax / 2}};
  auto p = ok_pass(kT0 + 3000);
  EXPECT_EQ(p.download_bps, kMax / 3000) << "delta x 1000 saturates";
  EXPECT_EQ(p.upload_bps, kMax / 3000);
  EXPECT_EQ(session_traffic_snapshot(sampler).download_bytes, kMax);
  // download x weight saturates too: a.exe gets kMax / 3, b.exe the same
  // share plus everything the rounding left, so the pass adds up to kMax.
  const auto table = process_traffic_snapshot(sampler);
  EXPECT_EQ(table.at("a.exe").download_bytes, kMax / 3);
  EXPECT_EQ(table.at("b.exe").download_bytes, kMax - kMax / 3);

  counters = {{"eth0", kMax, kMax}};
  ok_pass(kT0 + 6000);
  counters = {{"eth0", kMax, kMax}, {"eth1", 0, 0}};
  ok_pass(kT0 + 9000);
  counters = {{"eth0", kMax, kMax}, {"eth1", 100, 0}};
  ok_pass(kT0 + 12000);
  EXPECT_EQ(session_traffic_snapshot(sampler).download_bytes, kMax);

  EXPECT_EQ(sum_octets({{"a", kMax - 1, 1}, {"b", 5, 2}}), std::make_pair(kMax, std::uint64_t{3}));
}

// The wall clock set back a day, forward a year and back to true time
// between passes 3 s apart, 1.5 MB down and 0.75 MB up each: every rate
// is the counters' own, and the samples carry the wall clock's times.
TEST_F(SamplerFixture, AStepOfTheWallClockGivesTheCountersOwnRate) {
  constexpr std::int64_t kDay = 86'400'000;
  testing::SteppedClock clock(kT0);
  std::uint64_t down = 0, up = 0;
  const auto pass_after = [&](std::int64_t step) {
    clock.pass(3'000);
    clock.step(step);
    down += 1'500'000;
    up += 750'000;
    counters = {{"eth0", down, up}};
    auto r = sampler.run_pass(*store, [this] { return std::expected<Rows, std::string>(counters); }, clock.clock);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r.value_or(PassResult{});
  };
  counters = {{"eth0", 0, 0}};
  ASSERT_TRUE(sampler.run_pass(*store, [this] { return std::expected<Rows, std::string>(counters); }, clock.clock));
  for (const std::int64_t step : {std::int64_t{0}, -kDay, 365 * kDay, -365 * kDay + kDay, std::int64_t{-1}}) {
    SCOPED_TRACE(step);
    const PassResult p = pass_after(step);
    EXPECT_EQ(p.download_bps, 500'000u);
    EXPECT_EQ(p.upload_bps, 250'000u);
    EXPECT_EQ(meta("last_traffic_sample"), std::to_string(clock.wall));
  }
}

TEST_F(SamplerFixture, CounterErrorIsReportedAndStoresNothing) {
  std::vector<std::string> lines;
  SamplerDeps deps{
      .read_counters = [] { return std::expected<Rows, std::string>(std::unexpected("GetIfTable2 failed: WIN32_ERROR(8)")); },
      .clock = &clock_at_t0(),
      .sleep = [](std::chrono::milliseconds) {},
      .report = [&](const std::string& line) { lines.push_back(line); },
  };
  sample_once(sampler, *store, deps);
  EXPECT_EQ(lines, std::vector<std::string>{"Pelvorn traffic sample error: GetIfTable2 failed: WIN32_ERROR(8)"});
  EXPECT_EQ(*storage::count_traffic_samples(*store), 0);
  EXPECT_EQ(meta("traffic_sampler"), std::nullopt);
}

// The sample and the status times are held back with the passes' other
// writes, so the pass itself cannot fail on them; a store that cannot take
// them keeps them for the next try, and the reads count them.
TEST_F(SamplerFixture, HeldSamplesThatCannotBeWrittenFailTheReadThatNeedsThem) {
  ASSERT_TRUE(storage::flush_deferred_writes(*store));
  ASSERT_TRUE(pelvorn::storage::with_raw_connection(
      *store, [](storage::Connection& c) { return c.execute("DROP TABLE traffic_samples"); }));
  counters = {{"eth0", 0, 0}};
  ASSERT_TRUE(pass(kT0));
  EXPECT_EQ(meta("last_traffic_sample"), std::to_string(kT0));
  EXPECT_EQ(meta("traffic_sampler"), "1");
  auto count = storage::count_traffic_samples(*store);
  ASSERT_FALSE(count);
  EXPECT_TRUE(storage::format_storage_error(count.error()).starts_with("sqlite error: "));

  ASSERT_TRUE(pelvorn::storage::with_raw_connection(*store, [](storage::Connection& c) {
    return c.execute_batch(
        "CREATE TABLE traffic_samples (id INTEGER PRIMARY KEY AUTOINCREMENT, timestamp INTEGER NOT NULL,"
        " download_bps INTEGER NOT NULL, upload_bps INTEGER NOT NULL)");
  }));
  EXPECT_EQ(storage::count_traffic_samples(*store).value_or(-1), 1);
}

TEST_F(SamplerFixture, RetentionRunsOnlyInTheFirst2500msOfAFivePeriod) {
  const std::int64_t boundary = 1'700'000'100'000 / 300'000 * 300'000 + 300'000;
  const std::int64_t eight_days = 8LL * 86'400'000;
  counters = {{"eth0", 0, 0}};
  ASSERT_TRUE(storage::insert_traffic_sample(*store, boundary - eight_days, 1, 1));

  ok_pass(boundary + 2500);  // just outside the window
  EXPECT_EQ(*storage::count_traffic_samples(*store), 2);
  ok_pass(boundary + 300'000 + 2499);  // inside: the eight-day-old sample goes
  EXPECT_EQ(*storage::count_traffic_samples(*store), 2);
  EXPECT_EQ(samples().front().timestamp, boundary + 2500);
}

// Nothing reads what the sampler's clean-up leaves, so it counts nothing:
// a count of a large history would hold the store lock for its whole run.
TEST_F(SamplerFixture, TheCleanUpOfAPassCountsNothing) {
  const std::int64_t boundary = 1'700'000'100'000 / 300'000 * 300'000 + 300'000;
  counters = {{"eth0", 0, 0}};
  std::vector<std::string> statements;
  ASSERT_EQ(pelvorn::storage::with_raw_connection(*store, [&](storage::Connection& c) {
    return sqlite3_trace_v2(
        c.raw(), SQLITE_TRACE_STMT,
        [](unsigned, void* out, void*, void* sql) {
          static_cast<std::vector<std::string>*>(out)->emplace_back(static_cast<const char*>(sql));
          return 0;
        },
        &statements);
  }), SQLITE_OK);
  ok_pass(boundary + 1000);
  pelvorn::storage::with_raw_connection(
      *store, [](storage::Connection& c) { return sqlite3_trace_v2(c.raw(), 0, nullptr, nullptr); });
  bool cleaned = false;
  for (const std::string& sql : statements) {
    cleaned = cleaned || sql.find("DELETE FROM connection_history") != std::string::npos;
    EXPECT_EQ(sql.find("COUNT("), std::string::npos) << sql;
  }
  EXPECT_TRUE(cleaned) << "the pass did not clean up";
}

std::string this_thread_os_name() {
#ifdef _WIN32
  return "traffic-sampler";  // the Windows name is checked with the thread helper
#else
  char buf[16] = {};
  pthread_getname_np(pthread_self(), buf, sizeof buf);
  return buf;
#endif
}

TEST(TrafficSamplerThread, RunsPassesOnTheNamedThread) {
  TempDir dir;
  auto store = *storage::open_database(dir / "pelvorn.db");
  // Shared with the thread, which outlives the test: it is never asked to
  // stop, so its pause after the first pass never ends.
  auto first_pass_thread = std::make_shared<std::promise<std::string>>();
  auto seen = first_pass_thread->get_future();
  SamplerDeps deps{
      .read_counters = [] { return std::expected<Rows, std::string>(Rows{}); },
      .clock = &clock_at_t0(),
      .sleep =
          [first_pass_thread](std::chrono::milliseconds d) {
            first_pass_thread->set_value(this_thread_os_name() + " " + std::to_string(d.count()));
            for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
          },
      .report = [](const std::string&) {},
  };
  auto handle = spawn_traffic_sampler(store, deps);
  EXPECT_EQ(seen.get(), "traffic-sampler 3000");
  EXPECT_EQ(*storage::get_meta(*store, "traffic_sampler"), "1");
  EXPECT_EQ(session_traffic_snapshot(*handle), SessionTotals{});
}

}  // namespace
}  // namespace pelvorn::traffic
