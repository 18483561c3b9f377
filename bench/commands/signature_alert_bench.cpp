// Two list round trips of the pages through the command handler:
// - peek_file_signatures for 200 executables whose results are cached, the
//   Applications page's one call per refresh; it runs on the invoke thread,
//   so it must stay well under a frame of the event loop. Target: under
//   5 ms.
// - list_security_alerts at its cap of 500 rows out of 5,000 (the Alerts
//   page asks every 15 s). Target: under 10 ms.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "answered_invoke.hpp"
#include "commands/dispatch.hpp"
#include "fakes/fake_shell.hpp"
#include "fakes/fake_signature_verifier.hpp"
#include "storage/raw_access.hpp"
#include "storage/signature.hpp"
#include "support/path_text.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace pelvorn;

// Setup calls with side effects are passed straight in as the argument, so this cannot become an
// assert, which would drop them under NDEBUG.
void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "benchmark setup failed: %s\n", what);
    std::abort();
  }
}

// Member order matters: signatures is built from verifier, and the handler, given a pointer to
// signatures, is declared last so that it is destroyed before both. dir comes first, so its
// destructor runs after those of the members that use the database in it.
struct Harness {
  testing::TempDir dir;
  storage::StorageHandle store;
  std::shared_ptr<testing::FakeApp> app = std::make_shared<testing::FakeApp>();
  testing::FakeSignatureVerifier verifier;
  signature::SignatureService signatures{verifier};
  commands::CommandHandler handler{std::make_shared<commands::TaskRuntime>()};

  Harness() {
    auto opened = storage::open_database(dir / "pelvorn.db");
    check(opened.has_value(), "open");
    store = *opened;
    app->state().manage<storage::Storage>(std::string(commands::kDbState), store);
    commands::MachineServices machine;
    machine.signatures = &signatures;
    handler.use_machine_services(std::move(machine));
    handler.attach(app);
  }

  std::size_t invoke(const char* command, const std::string& args) {
    return bench::answered_invoke(handler, command, args);
  }
};

void BM_PeekCachedSignatures(benchmark::State& state) {
  // The library may call this function several times while it settles the iteration count; each
  // call builds a new store and writes the files again, outside the timed loop.
  Harness h;
  std::string args = "{\"paths\":[";
  for (int i = 0; i < 200; ++i) {
    const auto p = h.dir / ("app" + std::to_string(i) + ".exe");
    // The temporary stream closes at the end of this statement, so the bytes are on file before
    // the stamp is read: app7.exe has 12 bytes, app150.exe 14.
    std::ofstream(p, std::ios::binary) << "MZ program " << i;
    const std::string path = testing::utf8_path(p);
    const auto stamp = signature::read_file_stamp(path);
    check(stamp.has_value(), "stamp");
    SignatureInfo info{path, SignatureStatus::Valid, "Maker Ltd", "Maker Ltd", 1'750'000'000'000, false};
    // The result is stored with the size and time just read from the file, so the files must not
    // be touched after this.
    check(storage::put_cached_signature(*h.store, info, stamp->size, stamp->modified_ms).has_value(), "cache");
    args += (i ? "," : "") + commands::json_text(path);
  }
  args += "]}";

  std::size_t bytes = 0;
  for (auto _ : state) benchmark::DoNotOptimize(bytes = h.invoke("peek_file_signatures", args));
  if (!h.signatures.queued_paths().empty()) std::abort();  // every path must come from the cache
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PeekCachedSignatures)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_ListAlertsAtTheCap(benchmark::State& state) {
  Harness h;
  check(pelvorn::storage::with_raw_connection(*h.store, [](storage::Connection& c) {
              return c.execute_batch(
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
                  "INSERT INTO security_alerts (id, timestamp, category, severity, title, detail, read, "
                  "process_name, remote_ip, remote_port, protocol, connection_id) "
                  "SELECT 'conn:' || i, 1700000000000 + i, 'connection', 'info', 'New connection', "
                  "'app' || (i % 250) || '.exe connected to 203.0.113.' || (i % 200) || ':443', i % 3 = 0, "
                  "'app' || (i % 250) || '.exe', '203.0.113.' || (i % 200), 443, 'TCP', 'TCP|' || i FROM n;");
            })
            .has_value(),
        "alerts");
  std::size_t bytes = 0;
  // The limit asked for is twice the cap of 500, so the cap and not the argument bounds the
  // answer.
  for (auto _ : state) benchmark::DoNotOptimize(bytes = h.invoke("list_security_alerts", R"({"limit":1000})"));
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ListAlertsAtTheCap)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
