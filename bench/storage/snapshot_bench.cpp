// Snapshot replacement into a history of 100,000 rows (1,000, 10,000 and
// 50,000 connections), and a text search of that history matching about 1 %
// of its rows.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <tuple>

#include "storage/alerts.hpp"
#include "storage/live_snapshot.hpp"
#include "storage/raw_access.hpp"
#include "storage/snapshot.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace pelvorn;
using namespace pelvorn::storage;

constexpr int kHistoryRows = 100'000;

ConnectionRecord record(int i, std::int64_t ts) {
  ConnectionRecord r;
  r.id = "TCP|192.168.1.42:" + std::to_string(10000 + i % 50000) + "|203.0.113." + std::to_string(i % 250) +
         ":443|" + std::to_string(i);
  r.timestamp = ts;
  r.pid = static_cast<std::uint32_t>(1000 + i % 300);
  // One row in a hundred belongs to the program the search looks for.
  r.process_name = i % 100 == 7 ? "RareBrowser.exe" : "app-" + std::to_string(i % 300) + ".exe";
  r.executable_path = "C:\\Program Files\\App\\" + r.process_name;
  r.local_ip = "192.168.1.42";
  r.local_port = static_cast<std::uint16_t>(10000 + i % 50000);
  r.remote_ip = "203.0.113." + std::to_string(i % 250);
  r.remote_port = 443;
  r.bytes_sent = static_cast<std::uint64_t>(i) * 17;
  r.bytes_received = static_cast<std::uint64_t>(i) * 31;
  r.domain = "host" + std::to_string(i % 5000) + ".example.net";
  r.country = "US";
  r.threat_score = static_cast<std::uint8_t>(i % 60);
  return r;
}

struct Fixture {
  testing::TempDir dir;
  StorageHandle store;
  std::int64_t clock = 1'700'000'000'000;

  Fixture() {
    auto s = open_database(dir / "pelvorn.db");
    if (!s) fail(s.error());
    store = *s;
    for (int start = 0; start < kHistoryRows; start += 10'000) {
      std::vector<ConnectionRecord> batch;
      for (int i = start; i < start + 10'000; ++i) batch.push_back(record(i, ++clock));
      if (auto r = replace_live_snapshot(*store, batch); !r) fail(r.error());
    }
  }

  static void fail(const StorageError& e) {
    std::fprintf(stderr, "%s\n", format_storage_error(e).c_str());
    std::exit(1);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// A write to the history past the store's passes (as a second copy's or a
// hand edit would be): the watch of the history counts it, so the next
// pass knows nothing of the history and asks the file, as it would every
// time without the watch.
void touch_history_by_hand(Storage& store) {
  auto r = with_raw_connection(store, [](Connection& c) {
    return c.execute_batch(
        "INSERT INTO connection_history (id, first_seen, last_seen, pid, process_name, local_ip, local_port,"
        " remote_ip, remote_port, protocol, direction) VALUES ('by-hand', 1, 1, 1, 'x', '', 0, '', 0, 'TCP', 'out');"
        "DELETE FROM connection_history WHERE id = 'by-hand';");
  });
  if (!r) Fixture::fail(r.error());
}

// One monitor pass of `n` connections the history already knows. Steady:
// the same connections as the pass before (the usual case). Churn: none of
// the previous pass's connections stays, so n rows turn inactive and n
// others active. Unwatched: steady, but with the history unknown to every
// pass (what the pass costs without the watch).
void replace_passes(benchmark::State& state, bool churn, bool unwatched = false) {
  Fixture& f = fixture();
  const int n = static_cast<int>(state.range(0));
  int offset = kHistoryRows - n;
  // The pass before the first measured one holds the same connections, so
  // a steady pass is steady from its first iteration on.
  {
    std::vector<ConnectionRecord> snapshot;
    for (int i = 0; i < n; ++i) snapshot.push_back(record((offset + i) % kHistoryRows, ++f.clock));
    if (auto r = replace_live_snapshot(*f.store, snapshot); !r) Fixture::fail(r.error());
  }
  for (auto _ : state) {
    state.PauseTiming();
    if (churn) offset = (offset + n) % kHistoryRows;
    std::vector<ConnectionRecord> snapshot;
    snapshot.reserve(n);
    const std::int64_t ts = ++f.clock;
    for (int i = 0; i < n; ++i) snapshot.push_back(record((offset + i) % kHistoryRows, ts));
    if (unwatched) touch_history_by_hand(*f.store);
    state.ResumeTiming();
    if (auto r = replace_live_snapshot(*f.store, snapshot); !r) Fixture::fail(r.error());
  }
  state.counters["records/s"] = benchmark::Counter(static_cast<double>(n) * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}

void BM_ReplaceLiveSnapshot_Steady(benchmark::State& state) { replace_passes(state, false); }
void BM_ReplaceLiveSnapshot_Churn(benchmark::State& state) { replace_passes(state, true); }
void BM_ReplaceLiveSnapshot_SteadyUnwatched(benchmark::State& state) { replace_passes(state, false, true); }
BENCHMARK(BM_ReplaceLiveSnapshot_Steady)->Arg(1000)->Arg(10'000)->Arg(50'000)->MinTime(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplaceLiveSnapshot_Churn)->Arg(1000)->Arg(10'000)->Arg(50'000)->MinTime(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplaceLiveSnapshot_SteadyUnwatched)->Arg(1000)->Arg(10'000)->MinTime(3)->Unit(benchmark::kMillisecond);

// Arranging a pass's records for the snapshot (each id once, in the
// snapshot's order), in the order the collector gives them: by process
// name, then remote port.
void BM_ArrangeRecords(benchmark::State& state) {
  std::vector<ConnectionRecord> records;
  for (int i = 0; i < state.range(0); ++i) records.push_back(record(i, 1'700'000'000'000));
  std::stable_sort(records.begin(), records.end(), [](const ConnectionRecord& a, const ConnectionRecord& b) {
    return std::tie(a.process_name, a.remote_port) < std::tie(b.process_name, b.remote_port);
  });
  for (auto _ : state) {
    const Arrangement arranged(records);
    benchmark::DoNotOptimize(arranged.rows());
  }
}
BENCHMARK(BM_ArrangeRecords)->Arg(1000)->Arg(5000)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond);

// The search as the history page runs it: a program name matching 1 % of
// the rows, up to the page's 5,000 rows.
void BM_QueryHistoryText(benchmark::State& state) {
  Fixture& f = fixture();
  std::size_t found = 0;
  for (auto _ : state) {
    auto rows = query_history(*f.store, {.query = "rarebrowser", .limit = 5000});
    if (!rows) Fixture::fail(rows.error());
    found = rows->size();
    benchmark::DoNotOptimize(rows);
  }
  state.counters["matches"] = static_cast<double>(found);
  state.counters["rows scanned/s"] =
      benchmark::Counter(static_cast<double>(kHistoryRows) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_QueryHistoryText)->Unit(benchmark::kMillisecond);

void BM_HistoryHolds(benchmark::State& state) {
  Fixture& f = fixture();
  std::vector<ConnectionRecord> records;
  for (int i = 0; i < 10'000; ++i) records.push_back(record(i * 7 % (kHistoryRows * 2), 0));
  for (auto _ : state) {
    auto known = history_holds(*f.store, records);
    if (!known) Fixture::fail(known.error());
    benchmark::DoNotOptimize(known);
  }
  state.counters["ids/s"] = benchmark::Counter(static_cast<double>(records.size()) * static_cast<double>(state.iterations()),
                                               benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HistoryHolds)->Unit(benchmark::kMillisecond);

// The same for a steady pass: every record is in the live snapshot, whose
// history is as the last pass left it, so no id is looked up in the file.
// Unwatched: the history is unknown to every pass, so each id is.
void history_holds_steady(benchmark::State& state, bool unwatched) {
  testing::TempDir dir;
  auto store = open_database(dir / "pelvorn.db");
  if (!store) Fixture::fail(store.error());
  std::vector<ConnectionRecord> records;
  for (int i = 0; i < state.range(0); ++i) records.push_back(record(i, 1'700'000'000'000));
  if (auto r = replace_live_snapshot(**store, records); !r) Fixture::fail(r.error());
  for (auto _ : state) {
    if (unwatched) {
      state.PauseTiming();
      touch_history_by_hand(**store);
      state.ResumeTiming();
    }
    auto known = history_holds(**store, records);
    if (!known) Fixture::fail(known.error());
    benchmark::DoNotOptimize(known);
  }
}
void BM_HistoryHoldsSteady(benchmark::State& state) { history_holds_steady(state, false); }
void BM_HistoryHoldsSteadyUnwatched(benchmark::State& state) { history_holds_steady(state, true); }
BENCHMARK(BM_HistoryHoldsSteady)->Arg(1000)->Arg(10'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistoryHoldsSteadyUnwatched)->Arg(1000)->Arg(10'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
