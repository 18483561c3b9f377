// The polled view commands through the command handler, at the sizes their
// bounds allow:
// - list_traffic_samples over one day of samples (28,800 at one per 3 s)
//   averaged into 2,000 points, and get_traffic_summary beside that day.
//   Target: under 40 ms for the day, under 2 ms for the summary.
// - get_threat_summary and list_threat_assessments scoring 2,000 current
//   connections (their paths name no file here: one failed file-metadata
//   read per connection instead of a cache read): under 40 ms each;
//   explain_connection_threat finding the oldest of 5,000: under 5 ms.
// - list_dns_activity and list_dns_by_process reading their cap of 2,000
//   dns_activity rows, and get_geo_summary. Target: under 20 ms each.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "answered_invoke.hpp"
#include "commands/dispatch.hpp"
#include "fakes/fake_shell.hpp"
#include "storage/dns.hpp"
#include "storage/raw_access.hpp"
#include "storage/snapshot.hpp"
#include "support/temp_dir.hpp"
#include "traffic/traffic_sampler.hpp"

namespace {

using namespace pelvorn;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "benchmark setup failed: %s\n", what);
    std::abort();
  }
}

constexpr std::int64_t kDayStart = 1'700'000'000'000;
constexpr int kDaySamples = 28'800;

// One store filled for all three groups, and a handler with it and a
// sampler registered.
struct Bench {
  testing::TempDir dir;
  storage::StorageHandle store;
  std::shared_ptr<testing::FakeApp> app = std::make_shared<testing::FakeApp>();
  commands::CommandHandler handler{std::make_shared<commands::TaskRuntime>()};

  Bench() {
    auto s = storage::open_database(dir / "pelvorn.db");
    check(s.has_value(), "open");
    store = *s;
    check(pelvorn::storage::with_raw_connection(*store, [](storage::Connection& c) {
                return c.execute(
                    "INSERT INTO traffic_samples (timestamp, download_bps, upload_bps) "
                    "WITH RECURSIVE s(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM s WHERE i + 1 < ?1) "
                    "SELECT ?2 + 3000 * i, 1000 + i % 977, 100 + i % 89 FROM s",
                    static_cast<std::int64_t>(kDaySamples), kDayStart);
              })
              .has_value(),
          "samples");

    std::vector<ConnectionRecord> records;
    for (int i = 0; i < 5000; ++i) {
      ConnectionRecord r;
      r.id = "TCP|10.0.0.2:" + std::to_string(40000 + i) + "|203.0.113." + std::to_string(i % 200) + ":443";
      r.timestamp = kDayStart + i;
      r.pid = static_cast<std::uint32_t>(1000 + i % 250);
      r.process_name = "app" + std::to_string(i % 250) + ".exe";
      if (i % 3 != 0) r.executable_path = "C:\\Program Files\\Apps\\" + r.process_name;
      r.local_ip = "10.0.0.2";
      r.local_port = static_cast<std::uint16_t>(40000 + i % 20000);
      r.remote_ip = "203.0.113." + std::to_string(i % 200);
      r.remote_port = i % 50 == 0 ? 4444 : 443;
      r.direction = i % 7 == 0 ? Direction::inbound : Direction::outbound;
      if (i % 5 != 0) r.domain = "host" + std::to_string(i % 600) + ".example";
      r.country = i % 4 == 0 ? "Local" : "Country " + std::to_string(i % 90);
      records.push_back(std::move(r));
    }
    check(storage::replace_live_snapshot(*store, records).has_value(), "snapshot");
    check(storage::record_dns_activity(*store, records).has_value(), "dns");

    app->state().manage<storage::Storage>(std::string(commands::kDbState), store);
    app->state().manage<traffic::TrafficSampler>(std::string(commands::kSamplerState),
                                                 std::make_shared<traffic::TrafficSampler>());
    handler.attach(app);
  }

  std::size_t invoke(const char* name, const char* args) { return bench::answered_invoke(handler, name, args); }
};

Bench& bench() {
  static Bench b;
  return b;
}

void run(benchmark::State& state, const char* name, const char* args) {
  Bench& b = bench();
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = b.invoke(name, args);
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}

void BM_TrafficSamplesOfADay(benchmark::State& state) {
  run(state, "list_traffic_samples", R"({"sinceMs":0,"maxPoints":5000})");
}
BENCHMARK(BM_TrafficSamplesOfADay)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_TrafficSummary(benchmark::State& state) { run(state, "get_traffic_summary", "{}"); }
BENCHMARK(BM_TrafficSummary)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_ThreatSummary(benchmark::State& state) { run(state, "get_threat_summary", "{}"); }
BENCHMARK(BM_ThreatSummary)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_ThreatList(benchmark::State& state) { run(state, "list_threat_assessments", R"({"limit":500})"); }
BENCHMARK(BM_ThreatList)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_ExplainOldestConnection(benchmark::State& state) {
  run(state, "explain_connection_threat", R"({"connectionId":"TCP|10.0.0.2:40000|203.0.113.0:443"})");
}
BENCHMARK(BM_ExplainOldestConnection)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_DnsActivity(benchmark::State& state) {
  run(state, "list_dns_activity", R"({"limit":2000,"query":"host1"})");
}
BENCHMARK(BM_DnsActivity)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_DnsByProcess(benchmark::State& state) { run(state, "list_dns_by_process", R"({"limit":1000})"); }
BENCHMARK(BM_DnsByProcess)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_GeoSummary(benchmark::State& state) { run(state, "get_geo_summary", R"({"limit":100})"); }
BENCHMARK(BM_GeoSummary)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
