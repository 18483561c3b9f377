// What the traffic sampler costs every 3 s at rest: one whole pass (the
// interface counters, the split of the bytes over the snapshot's processes,
// the sample and the meta key) over a live snapshot of 100 and of 5,000
// connections, with counters that grow a little every pass as on a machine
// at rest; and the reading of the machine's own interface counters alone,
// through the kernel's link dump and through /sys/class/net.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/interface_counters.hpp"
#include "storage/snapshot.hpp"
#include "support/temp_dir.hpp"
#include "traffic/traffic_sampler.hpp"

namespace {

using namespace pelvorn;

constexpr std::int64_t kStart = 1'800'000'000'000;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "benchmark setup failed: %s\n", what);
    std::abort();
  }
}

std::vector<ConnectionRecord> snapshot(int count) {
  std::vector<ConnectionRecord> out;
  for (int n = 0; n < count; ++n) {
    ConnectionRecord r;
    r.id = "TCP-192.168.1.42:" + std::to_string(20000 + n) + "-52.1.2.3:443-" + std::to_string(1000 + n % 150);
    r.timestamp = kStart;
    r.pid = static_cast<std::uint32_t>(1000 + n % 150);
    r.process_name = "app-" + std::to_string(n % 150);
    r.executable_path = "/usr/lib/app-" + std::to_string(n % 150) + "/app";
    r.local_ip = "192.168.1.42";
    r.local_port = static_cast<std::uint16_t>(20000 + n);
    r.remote_ip = "52.1.2.3";
    r.remote_port = 443;
    r.domain = "host" + std::to_string(n % 3000) + ".example.net";
    r.country = "United States";
    r.threat_score = 10;
    out.push_back(std::move(r));
  }
  return out;
}

void BM_SamplerPass(benchmark::State& state) {
  testing::TempDir dir;
  auto store = storage::open_database(dir / "pelvorn.db");
  check(store.has_value(), "open");
  check(storage::replace_live_snapshot(**store, snapshot(static_cast<int>(state.range(0)))).has_value(), "snapshot");
  std::uint64_t counter = 1'000'000;
  const traffic::CounterReader read = [&]() -> std::expected<std::vector<platform::InterfaceCounters>, std::string> {
    counter += 1500;
    return std::vector<platform::InterfaceCounters>{{"eth0#2", counter, counter / 3}};
  };
  traffic::TrafficSampler sampler;
  std::int64_t now = kStart + 1;  // never on a five-minute boundary's first 2.5 s
  check(sampler.run_pass(**store, read, now).has_value(), "first pass");
  for (auto _ : state) {
    now += 3000;
    if (now % 300'000 <= 2'499) now += 2'500;
    auto pass = sampler.run_pass(**store, read, now);
    check(pass.has_value() && pass->download_delta == 1500, "pass");
  }
}
BENCHMARK(BM_SamplerPass)->Arg(100)->Arg(5000)->Unit(benchmark::kMicrosecond);

// The machine's counters as the sampler reads them (on Linux the kernel's
// link dump), and from /sys/class/net, the Linux reader it falls back to.
void BM_ReadInterfaceCounters(benchmark::State& state) {
  for (auto _ : state) {
    auto rows = platform::read_interface_counters();
    check(rows.has_value(), "counters");
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_ReadInterfaceCounters)->Unit(benchmark::kMicrosecond);

#ifndef _WIN32
void BM_ReadInterfaceCountersFromSysfs(benchmark::State& state) {
  for (auto _ : state) {
    auto rows = platform::read_interface_counters_at("/sys/class/net");
    check(rows.has_value(), "counters");
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_ReadInterfaceCountersFromSysfs)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace

BENCHMARK_MAIN();
