// What one monitor pass writes and costs, with the collector replaced by a
// prepared list and the enrichment by its store step (the DNS activity).
//
// Pages: SQLite's count of pages this connection wrote to the WAL, per pass,
// for 100 and 5,000 connections of which none changed (only the time moved
// on), and for 5,000 of which 1 % and 10 % changed (half of them closed and
// replaced by new ones, the other half with new byte counts), over twelve
// passes, what they held back written after the sixth and the twelfth.
// Counted, not timed, so the figures hold on a busy machine. Then the same
// pages by table and index.
//
// Time: the same pass over 50,000 unchanged connections, and a pass in which
// 10,000 outbound connections are new (one "New connection" alert each).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "monitor/connection_monitor.hpp"
#include "storage/dns.hpp"
#include "storage/raw_access.hpp"
#include "storage/snapshot.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace pelvorn;
using namespace pelvorn::storage;

constexpr std::int64_t kStart = 1'800'000'000'000;
constexpr std::int64_t kInterval = 10'000;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "benchmark setup failed: %s\n", what);
    std::abort();
  }
}

// What the passes held back, written now (nothing with a store that holds
// nothing back, so the same source also measures the earlier statements).
void write_held(Storage& store) {
#if __has_include("storage/deferred_writes.hpp")
  (void)flush_deferred_writes(store);
#else
  (void)store;
#endif
}

// Connection `n` of a machine with many programs talking to a few thousand
// hosts; `generation` changes the local port, so the same n of another
// generation is another connection.
ConnectionRecord record(int n, int generation, std::int64_t ts) {
  ConnectionRecord r;
  r.local_ip = "192.168.1.42";
  r.local_port = static_cast<std::uint16_t>(20000 + (n + generation * 7919) % 40000);
  r.remote_ip = "52." + std::to_string(n % 200) + "." + std::to_string(n / 200 % 250) + ".17";
  r.remote_port = n % 3 == 0 ? 80 : 443;
  r.pid = static_cast<std::uint32_t>(1000 + n % 150);
  r.process_name = "app-" + std::to_string(n % 150);
  r.executable_path = "/usr/lib/app-" + std::to_string(n % 150) + "/app";
  r.protocol = Protocol::TCP;
  r.direction = Direction::outbound;
  r.id = "TCP-" + r.local_ip + ":" + std::to_string(r.local_port) + "-" + r.remote_ip + ":" +
         std::to_string(r.remote_port) + "-" + std::to_string(r.pid);
  r.timestamp = ts;
  r.domain = "host" + std::to_string(n % 3000) + ".example.net";
  r.country = "United States";
  r.threat_score = static_cast<std::uint8_t>(n % 40);
  return r;
}

class NullNotifier : public monitor::MonitorNotifier {
 public:
  void notify_security_alert(Storage&, const std::vector<SecurityAlert>&) override {}
  void notify_pending_asks(Storage&, const std::vector<PendingAsk>&) override {}
};

// A store and the services of a pass whose collector hands out `next`.
struct Pass {
  testing::TempDir dir;
  StorageHandle store;
  std::vector<ConnectionRecord> next;
  std::int64_t clock = kStart;
  monitor::MonitorServices services;

  Pass() {
    auto s = open_database(dir / "pelvorn.db");
    check(s.has_value(), "open");
    store = *s;
    services.collect = [this]() -> monitor::CollectedConnections { return next; };
    services.enrich = [](Storage& st, std::vector<ConnectionRecord>& records) -> monitor::MonitorResult {
      if (auto r = record_dns_activity(st, records); !r) return std::unexpected(format_storage_error(r.error()));
      return {};
    };
    services.notifier = std::make_shared<NullNotifier>();
    services.clock = [this] { return clock; };
    services.print = [](std::string_view) {};
    services.print_error = [](std::string_view) {};
  }

  // The list of pass `pass`: n connections, of which `changed_percent` are
  // different from the pass before.
  void prepare(int n, int changed_percent, int pass) {
    clock += kInterval;
    next.clear();
    next.reserve(static_cast<std::size_t>(n));
    const int changed = n * changed_percent / 100;
    for (int i = 0; i < n; ++i) {
      // The first half of the changed ones are replaced, in turns, by new
      // connections; the second half keep their id and carry new byte counts.
      const bool replaced = i < changed / 2;
      const bool counted = !replaced && i < changed;
      ConnectionRecord r = record(i, replaced ? pass : 0, clock);
      if (counted) {
        r.bytes_sent = static_cast<std::uint64_t>(pass) * 1000 + static_cast<std::uint64_t>(i);
        r.bytes_received = static_cast<std::uint64_t>(pass) * 4000 + static_cast<std::uint64_t>(i);
      }
      next.push_back(std::move(r));
    }
  }

  void run() {
    auto r = monitor::refresh_live_connections(*store, services);
    if (!r) std::fprintf(stderr, "pass failed: %s\n", r.error().c_str());
    check(r.has_value(), "pass");
  }

  std::int64_t pages() {
    return pelvorn::storage::with_raw_connection(*store, [](Connection& c) { return c.pages_written(); });
  }
};

void BM_MonitorPassPages(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int changed_percent = static_cast<int>(state.range(1));
  Pass pass;
  int generation = 1;
  // Start-up and a few passes, so the history, the DNS activity and the
  // file have settled.
  for (int i = 0; i < 4; ++i) {
    pass.prepare(n, changed_percent, generation++);
    pass.run();
  }
  std::int64_t pages = 0;
  std::int64_t passes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    pass.prepare(n, changed_percent, generation++);
    const std::int64_t before = pass.pages();
    state.ResumeTiming();
    pass.run();
    // What the passes hold back is written at the latest every sixth pass
    // (a minute); its pages count to the passes.
    if (passes % 6 == 5) write_held(*pass.store);
    state.PauseTiming();
    pages += pass.pages() - before;
    ++passes;
    state.ResumeTiming();
  }
  state.counters["pages/pass"] = static_cast<double>(pages) / static_cast<double>(passes);
}
BENCHMARK(BM_MonitorPassPages)
    ->ArgNames({"connections", "changed%"})
    ->Args({100, 0})
    ->Args({5000, 0})
    ->Args({5000, 1})
    ->Args({5000, 10})
    ->Iterations(12)
    ->Unit(benchmark::kMillisecond);

// Where one pass's pages go: the WAL frames of six steady passes (a minute)
// and of what they held back, by the table or index each page belongs to
// ("free list" for pages of none), per pass. The log is emptied first and
// not checkpointed meanwhile, so every frame is still in it.
std::map<std::string, double> pages_by_table(Pass& pass, int n) {
  int generation = 1;
  for (int i = 0; i < 4; ++i) {
    pass.prepare(n, 0, generation);
    pass.run();
  }
  write_held(*pass.store);
  pelvorn::storage::with_raw_connection(*pass.store, [](Connection& c) {
    check(c.execute_batch("PRAGMA wal_autocheckpoint = 0; PRAGMA wal_checkpoint(TRUNCATE);").has_value(),
          "checkpoint");
  });
  constexpr int kPasses = 6;
  for (int i = 0; i < kPasses; ++i) {
    pass.prepare(n, 0, generation);
    pass.run();
  }
  write_held(*pass.store);
  std::map<std::int64_t, std::string> owner;
  pelvorn::storage::with_raw_connection(*pass.store, [&](Connection& c) {
    auto stmt = c.prepare("SELECT pageno, name FROM dbstat");
    check(stmt.has_value(), "dbstat");
    while (stmt->step().value_or(false)) owner[stmt->get<std::int64_t>(0).value_or(0)] = stmt->get<std::string>(1).value_or("");
    c.execute_batch("PRAGMA wal_autocheckpoint = 1000;");
  });
  // The log: a 32-byte header, then frames of a 24-byte header (the page
  // number first, big-endian) and the page.
  std::ifstream wal(pass.dir / "pelvorn.db-wal", std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(wal)), std::istreambuf_iterator<char>());
  std::map<std::string, double> by_table;
  const std::size_t page_size = bytes.size() >= 12 ? (bytes[8] << 24 | bytes[9] << 16 | bytes[10] << 8 | bytes[11]) : 0;
  for (std::size_t at = 32; page_size && at + 24 + page_size <= bytes.size(); at += 24 + page_size) {
    const std::int64_t page = bytes[at] << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3];
    const auto it = owner.find(page);
    by_table[it == owner.end() ? "free list" : it->second] += 1.0 / kPasses;
  }
  return by_table;
}

void BM_PassPagesByTable(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::map<std::string, double> by_table;
  for (auto _ : state) {
    Pass pass;
    by_table = pages_by_table(pass, n);
  }
  for (const auto& [table, pages] : by_table) state.counters[table] = pages;
}
BENCHMARK(BM_PassPagesByTable)->Arg(100)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond);

// A pass over n connections that were all in the pass before; CPU time is
// the figure (the machine is shared).
void BM_MonitorPassSteady(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Pass pass;
  for (int i = 0; i < 2; ++i) {
    pass.prepare(n, 0, 0);
    pass.run();
  }
  for (auto _ : state) {
    state.PauseTiming();
    pass.prepare(n, 0, 0);
    state.ResumeTiming();
    pass.run();
  }
}
BENCHMARK(BM_MonitorPassSteady)->Arg(50'000)->Iterations(5)->Unit(benchmark::kMillisecond);

// A pass in which 10,000 outbound connections are new: their alerts, the
// snapshot and the history rows they add.
void BM_MonitorPassNewBurst(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Pass pass;
  int generation = 1;
  pass.prepare(n, 100, generation++);
  pass.run();
  for (auto _ : state) {
    state.PauseTiming();
    pass.prepare(n, 0, 0);
    // Every connection of this pass is new: a generation never used before.
    for (int i = 0; i < n; ++i) pass.next[static_cast<std::size_t>(i)] = record(i, generation, pass.clock);
    ++generation;
    state.ResumeTiming();
    pass.run();
  }
}
BENCHMARK(BM_MonitorPassNewBurst)->Arg(10'000)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
