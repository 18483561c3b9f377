// Retention over a large history and the thinned traffic read of a week of
// samples.
//
// Retention: 1,000,000 history rows spread over 60 days (30 days kept, so
// about half go) and 500,000 samples, one every 3 s (7 days kept, so about
// 300,000 go). Each run starts from a copy of a database built once.
//
// Steady clean-up: the same store after a first clean-up, cleaned again
// five minutes later (a few dozen rows go).
//
// Thinned read: 7 days of 3-second samples (201,600 rows) into 168 points.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>
#include <random>
#include <string>

#include "storage/retention.hpp"
#include "storage/traffic.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace pelvorn::storage;
using pelvorn::RetentionResult;

constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kNow = 1'800'000'000'000;
constexpr std::int64_t kSampleStep = 3000;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "benchmark setup failed: %s\n", what);
    std::abort();
  }
}

void fill_samples(Storage& store, std::int64_t count) {
  store.with_connection([&](Connection& c) {
    auto tx = Transaction::begin(c);
    check(tx.has_value(), "begin");
    auto stmt = c.prepare("INSERT INTO traffic_samples (timestamp, download_bps, upload_bps) VALUES (?1, ?2, ?3)");
    check(stmt.has_value(), "prepare samples");
    std::mt19937_64 rng(1);
    for (std::int64_t i = 0; i < count; ++i) {
      const std::int64_t ts = kNow - (count - i) * kSampleStep;
      check(stmt->bind_all(ts, static_cast<std::int64_t>(rng() % 10'000'000),
                           static_cast<std::int64_t>(rng() % 1'000'000)) &&
                stmt->run() && stmt->reset(),
            "insert sample");
    }
    check(tx->commit().has_value(), "commit");
  });
}

void fill_history(Storage& store, std::int64_t count) {
  store.with_connection([&](Connection& c) {
    auto tx = Transaction::begin(c);
    check(tx.has_value(), "begin");
    auto stmt = c.prepare(
        "INSERT INTO connection_history (id, first_seen, last_seen, is_active, hit_count, pid, process_name, "
        "executable_path, local_ip, local_port, remote_ip, remote_port, protocol, direction, bytes_sent, "
        "bytes_received, domain, country, threat_score) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, '192.168.1.20', "
        "?9, ?10, 443, 'TCP', 'outbound', ?11, ?12, ?13, 'United States', ?14)");
    check(stmt.has_value(), "prepare history");
    std::mt19937_64 rng(2);
    for (std::int64_t i = 0; i < count; ++i) {
      const std::int64_t last_seen = kNow - static_cast<std::int64_t>(rng() % (60 * kDay));
      const std::string process = "app" + std::to_string(i % 200) + ".exe";
      const std::string remote = "52." + std::to_string(i % 256) + "." + std::to_string((i / 256) % 256) + "." +
                                 std::to_string((i / 65536) % 256);
      const std::string id = "TCP:192.168.1.20:" + std::to_string(40000 + i % 20000) + ":" + remote + ":443:" +
                             std::to_string(i);
      check(stmt->bind_all(id, last_seen - 60'000, last_seen, static_cast<std::int64_t>(i % 50 == 0),
                           static_cast<std::int64_t>(1 + i % 30), static_cast<std::int64_t>(1000 + i % 200),
                           process, "C:\\Program Files\\" + process, static_cast<std::int64_t>(40000 + i % 20000),
                           remote, static_cast<std::int64_t>(rng() % 1'000'000),
                           static_cast<std::int64_t>(rng() % 10'000'000), "host" + std::to_string(i % 5000) +
                           ".example.com", static_cast<std::int64_t>(rng() % 100)) &&
                stmt->run() && stmt->reset(),
            "insert history");
    }
    check(tx->commit().has_value(), "commit");
  });
}

void copy_database(const std::filesystem::path& from, const std::filesystem::path& to) {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::remove(to.string() + suffix);
    if (std::filesystem::exists(from.string() + suffix)) {
      std::filesystem::copy_file(from.string() + suffix, to.string() + suffix);
    }
  }
}

void BM_ApplyRetention(benchmark::State& state) {
  pelvorn::testing::TempDir dir;
  const auto source = dir / "source.db";
  {
    auto store = open_database(source);
    check(store.has_value(), "open source");
    fill_history(**store, 1'000'000);
    fill_samples(**store, 500'000);
    (*store)->with_connection([](Connection& c) { return c.execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"); });
  }
  RetentionResult last;
  for (auto _ : state) {
    state.PauseTiming();
    const auto work = dir / "work.db";
    copy_database(source, work);
    auto store = open_database(work);
    check(store.has_value(), "open copy");
    state.ResumeTiming();
    auto r = apply_retention_at(**store, kNow);
    check(r.has_value(), "apply_retention");
    last = *r;
    benchmark::DoNotOptimize(last);
    state.PauseTiming();
    store->reset();
    state.ResumeTiming();
  }
  state.counters["history_deleted"] = static_cast<double>(last.history_deleted);
  state.counters["traffic_deleted"] = static_cast<double>(last.traffic_deleted);
}
BENCHMARK(BM_ApplyRetention)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The same first clean-up of the history alone, timing each of its chunks
// (each one transaction holding the store lock): the counters are the
// number of chunks and the median and longest chunk in milliseconds.
void BM_DeleteHistoryChunks(benchmark::State& state) {
  pelvorn::testing::TempDir dir;
  const auto source = dir / "source.db";
  {
    auto store = open_database(source);
    check(store.has_value(), "open source");
    fill_history(**store, 1'000'000);
    (*store)->with_connection([](Connection& c) { return c.execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"); });
  }
  std::vector<double> chunk_ms;
  for (auto _ : state) {
    state.PauseTiming();
    const auto work = dir / "work.db";
    copy_database(source, work);
    auto store = open_database(work);
    check(store.has_value(), "open copy");
    chunk_ms.clear();
    state.ResumeTiming();
    auto started = std::chrono::steady_clock::now();
    auto lap = [&] {
      const auto now = std::chrono::steady_clock::now();
      chunk_ms.push_back(std::chrono::duration<double, std::milli>(now - started).count());
      started = now;
    };
    auto r = delete_history_before(**store, kNow - 30 * kDay, lap);
    check(r.has_value(), "delete_history_before");
    lap();
    state.PauseTiming();
    store->reset();
    state.ResumeTiming();
  }
  std::sort(chunk_ms.begin(), chunk_ms.end());
  state.counters["chunks"] = static_cast<double>(chunk_ms.size());
  state.counters["median chunk ms"] = chunk_ms[chunk_ms.size() / 2];
  state.counters["longest chunk ms"] = chunk_ms.back();
}
BENCHMARK(BM_DeleteHistoryChunks)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The clean-up as the sampler runs it every five minutes on a store that is
// already within its retention: only the rows that aged past the cut since
// the last run go.
void BM_ApplyRetentionSteady(benchmark::State& state) {
  pelvorn::testing::TempDir dir;
  auto store = open_database(dir / "pelvorn.db");
  check(store.has_value(), "open");
  fill_history(**store, 1'000'000);
  fill_samples(**store, 500'000);
  std::int64_t now = kNow;
  check(apply_retention_at(**store, now).has_value(), "first clean-up");
  RetentionResult last;
  for (auto _ : state) {
    now += 5 * 60'000;
    auto r = apply_retention_at(**store, now);
    check(r.has_value(), "apply_retention");
    last = *r;
    benchmark::DoNotOptimize(last);
  }
  state.counters["history_deleted"] = static_cast<double>(last.history_deleted);
  state.counters["history_remaining"] = static_cast<double>(last.history_remaining);
}
BENCHMARK(BM_ApplyRetentionSteady)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

void BM_ThinnedWeekRead(benchmark::State& state) {
  pelvorn::testing::TempDir dir;
  auto store = open_database(dir / "pelvorn.db");
  check(store.has_value(), "open");
  const std::int64_t week = 7 * kDay / kSampleStep;  // 201,600 samples
  fill_samples(**store, week + 20'000);               // plus older ones outside the window
  std::size_t points = 0;
  for (auto _ : state) {
    auto r = load_traffic_samples_since(**store, kNow - 7 * kDay, 168);
    check(r.has_value() && r->size() == 168, "thinned read");
    points = r->size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["rows"] = static_cast<double>(week);
  state.counters["points"] = static_cast<double>(points);
}
BENCHMARK(BM_ThinnedWeekRead)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
