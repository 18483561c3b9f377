// The applications list over a full snapshot: 5000 connections of 250
// processes, 100 of them with a firewall rule (half path-keyed, half
// name-keyed, so lookups also take the fallback). Polled every 12 s by the
// interface. Target: under 50 ms.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "storage/app_summary.hpp"
#include "storage/firewall.hpp"
#include "storage/snapshot.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace pelvorn::storage;

// Aborts the whole run, so a store that failed to open or fill is not timed as if it were a real
// one.
void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "benchmark setup failed: %s\n", what);
    std::abort();
  }
}

void BM_SummarizeApplications(benchmark::State& state) {
  pelvorn::testing::TempDir dir;
  auto store = open_database(dir / "pelvorn.db");
  check(store.has_value(), "open");
  std::vector<pelvorn::ConnectionRecord> records;
  for (int i = 0; i < 5000; ++i) {
    pelvorn::ConnectionRecord r;
    // Gives each application 20 connections: i = 1, 251, 501 and so on all become app1.exe with
    // pid 1001. Pid, name and path all derive from app, so they agree across those rows.
    const int app = i % 250;
    r.id = "c" + std::to_string(i);
    r.timestamp = 1'700'000'000'000 + i;
    r.pid = static_cast<std::uint32_t>(1000 + app);
    r.process_name = "app" + std::to_string(app) + ".exe";
    r.executable_path = "C:\\Apps\\" + r.process_name;
    r.local_ip = "10.0.0.2";
    r.local_port = static_cast<std::uint16_t>(40000 + i % 20000);
    r.remote_ip = "203.0.113." + std::to_string(i % 200);
    r.remote_port = 443;
    r.domain = "host" + std::to_string(i % 37) + ".example";
    r.bytes_sent = static_cast<std::uint64_t>(i);
    r.bytes_received = static_cast<std::uint64_t>(2 * i);
    r.threat_score = static_cast<std::uint8_t>(i % 100);
    records.push_back(std::move(r));
  }
  check(replace_live_snapshot(**store, records).has_value(), "snapshot");
  for (int app = 0; app < 100; ++app) {
    const std::string name = "app" + std::to_string(app) + ".exe";
    // Odd numbers get the same path text as the records above, even ones only a name: app1.exe is
    // keyed by C:\Apps\app1.exe, app0.exe by name alone. Applications 100 to 249 stay without a
    // rule.
    const std::optional<std::string> path =
        app % 2 ? std::optional<std::string>("C:\\Apps\\" + name) : std::nullopt;
    check(upsert_firewall_rule(**store, name, path, pelvorn::RuleAction::Block, pelvorn::RuleAction::Allow, 1)
              .has_value(),
          "rule");
  }
  for (auto _ : state) {
    auto rows = summarize_applications(**store, 500);
    // 250 is the number of distinct app values, so a summary that lost or split an application
    // stops the run instead of giving a figure. The check sits inside the timed loop, but costs
    // only two comparisons.
    check(rows.has_value() && rows->size() == 250, "summary");
    benchmark::DoNotOptimize(rows);
  }
}

BENCHMARK(BM_SummarizeApplications)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
