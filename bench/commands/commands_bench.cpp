// One invoke of list_connections through the command handler with 5,000
// live rows: argument decoding, the hop to the command thread, the store
// read and the JSON answer, the round trip the connections page makes every
// few seconds. Each iteration waits for its answer, as the page does.
// Target: under 15 ms.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "answered_invoke.hpp"
#include "commands/dispatch.hpp"
#include "fakes/fake_shell.hpp"
#include "storage/snapshot.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace pelvorn;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "benchmark setup failed: %s\n", what);
    std::abort();
  }
}

std::vector<ConnectionRecord> live_rows() {
  std::vector<ConnectionRecord> records;
  for (int i = 0; i < 5000; ++i) {
    ConnectionRecord r;
    r.id = "TCP|10.0.0.2:" + std::to_string(40000 + i) + "|203.0.113." + std::to_string(i % 200) + ":443|" +
           std::to_string(1000 + i % 250);
    r.timestamp = 1'700'000'000'000 + i;
    r.pid = static_cast<std::uint32_t>(1000 + i % 250);
    r.process_name = "app" + std::to_string(i % 250) + ".exe";
    r.executable_path = "C:\\Program Files\\Apps\\" + r.process_name;
    r.local_ip = "10.0.0.2";
    r.local_port = static_cast<std::uint16_t>(40000 + i % 20000);
    r.remote_ip = "203.0.113." + std::to_string(i % 200);
    r.remote_port = 443;
    r.domain = "host" + std::to_string(i % 37) + ".example";
    r.country = "DE";
    r.bytes_sent = static_cast<std::uint64_t>(i) * 1000;
    r.bytes_received = static_cast<std::uint64_t>(i) * 3000;
    r.threat_score = static_cast<std::uint8_t>(i % 100);
    records.push_back(std::move(r));
  }
  return records;
}

storage::StorageHandle filled_store(const testing::TempDir& dir) {
  auto store = storage::open_database(dir / "pelvorn.db");
  check(store.has_value(), "open");
  check(storage::replace_live_snapshot(**store, live_rows()).has_value(), "snapshot");
  return *store;
}

void BM_InvokeListConnections(benchmark::State& state) {
  testing::TempDir dir;
  auto store = filled_store(dir);

  auto app = std::make_shared<testing::FakeApp>();
  app->state().manage<storage::Storage>(std::string(commands::kDbState), store);
  commands::CommandHandler handler(std::make_shared<commands::TaskRuntime>());
  handler.attach(app);

  std::size_t answer_bytes = 0;
  for (auto _ : state) {
    // The command runs on the command thread: the iteration ends with its
    // answer, not when the invoke is queued.
    answer_bytes = bench::answered_invoke(handler, "list_connections", R"({"limit":5000})");
    benchmark::DoNotOptimize(answer_bytes);
  }
  state.counters["answer_bytes"] = static_cast<double>(answer_bytes);
}
// The work is on the command thread: CPU time is the whole process's.
BENCHMARK(BM_InvokeListConnections)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The two halves of the round trip on their own.
void BM_LoadConnections(benchmark::State& state) {
  testing::TempDir dir;
  auto store = filled_store(dir);
  for (auto _ : state) benchmark::DoNotOptimize(storage::load_connections(*store, 5000));
}
BENCHMARK(BM_LoadConnections)->Unit(benchmark::kMillisecond);

void BM_EncodeConnections(benchmark::State& state) {
  const auto rows = live_rows();
  for (auto _ : state) benchmark::DoNotOptimize(to_json(rows));
}
BENCHMARK(BM_EncodeConnections)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
