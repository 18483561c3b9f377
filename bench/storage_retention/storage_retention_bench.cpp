// The retention clean-up as the sampler runs it, beside the plain statements
// it replaces ("DELETE FROM connection_history WHERE last_seen < ?1", "DELETE
// FROM traffic_samples WHERE timestamp < ?1", then the two counts), and the
// thinned traffic read of a week of samples.
//
// What the program feels is how long the store lock is held at a time: the
// monitor, the sampler and every main-thread command wait meanwhile. Each
// store operation of the clean-up holds the lock for one statement (its
// commit, and a checkpoint the commit starts, included), so its longest
// statement is its longest hold ("longest hold ms"); the time is the
// clean-up's whole run. The checkpoints a large clean-up makes between its
// chunks run on a connection of their own, outside the lock.
//
// Steady: a store within its retention (history spread over the last 30
// days, a week of 3-second samples), cleaned every five minutes: a few dozen
// history rows and about a hundred samples go each time. With 100,000 and
// 1,000,000 history rows.
//
// First: 1,000,000 history rows spread over 60 days (about half go, lying
// anywhere in the table) and 500,000 samples (about 300,000 go, at the front
// of the table). Each run starts from a copy of a database built once.
//
// Thinned read: 7 days of 3-second samples (201,600 rows) into 168 points.
//
// Count: the history's 1,000,000 rows counted as the store counts them,
// beside the chunked walk over the table's rows.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "storage/raw_access.hpp"
#include "storage/retention.hpp"
#include "storage/snapshot.hpp"
#include "storage/traffic.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace pelvorn::storage;
using pelvorn::RetentionResult;

constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kNow = 1'800'000'000'000;
constexpr std::int64_t kSampleStep = 3000;
constexpr std::int64_t kFiveMinutes = 5 * 60'000;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "benchmark setup failed: %s\n", what);
    std::abort();
  }
}

void fill_samples(Storage& store, std::int64_t count) {
  pelvorn::storage::with_raw_connection(store, [&](Connection& c) {
    check(c.execute_batch("BEGIN").has_value(), "begin");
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
    check(c.execute_batch("COMMIT").has_value(), "commit");
  });
}

// `count` rows whose last_seen lies anywhere in the `days` before kNow, in
// no order.
void fill_history(Storage& store, std::int64_t count, std::int64_t days) {
  pelvorn::storage::with_raw_connection(store, [&](Connection& c) {
    check(c.execute_batch("BEGIN").has_value(), "begin");
    auto stmt = c.prepare(
        "INSERT INTO connection_history (id, first_seen, last_seen, is_active, hit_count, pid, process_name, "
        "executable_path, local_ip, local_port, remote_ip, remote_port, protocol, direction, bytes_sent, "
        "bytes_received, domain, country, threat_score) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, '192.168.1.20', "
        "?9, ?10, 443, 'TCP', 'outbound', ?11, ?12, ?13, 'United States', ?14)");
    check(stmt.has_value(), "prepare history");
    std::mt19937_64 rng(2);
    for (std::int64_t i = 0; i < count; ++i) {
      const std::int64_t last_seen = kNow - static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(days * kDay));
      const std::string process = "app" + std::to_string(i % 200) + ".exe";
      const std::string remote = "52." + std::to_string(i % 256) + "." + std::to_string((i / 256) % 256) + "." +
                                 std::to_string((i / 65536) % 256);
      const std::string id = "TCP:192.168.1.20:" + std::to_string(40000 + i % 20000) + ":" + remote + ":443:" +
                             std::to_string(i);
      check(stmt->bind_all(id, last_seen - 60'000, last_seen, static_cast<std::int64_t>(i % 50 == 0),
                           static_cast<std::int64_t>(1 + i % 30), static_cast<std::int64_t>(1000 + i % 200),
                           process, "C:\\Program Files\\" + process, static_cast<std::int64_t>(40000 + i % 20000),
                           remote, static_cast<std::int64_t>(rng() % 1'000'000),
                           static_cast<std::int64_t>(rng() % 10'000'000),
                           "host" + std::to_string(i % 5000) + ".example.com", static_cast<std::int64_t>(rng() % 100)) &&
                stmt->run() && stmt->reset(),
            "insert history");
    }
    check(c.execute_batch("COMMIT").has_value(), "commit");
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

// Source databases, built once per shape and copied for each run.
class Sources {
 public:
  static Sources& get() {
    static Sources s;
    return s;
  }
  std::filesystem::path path(std::int64_t history_rows, std::int64_t history_days, std::int64_t samples) {
    const std::string name = "h" + std::to_string(history_rows) + "d" + std::to_string(history_days) + "s" +
                             std::to_string(samples) + ".db";
    const auto p = dir_ / name;
    if (!std::filesystem::exists(p)) {
      auto store = open_database(p);
      check(store.has_value(), "open source");
      fill_history(**store, history_rows, history_days);
      fill_samples(**store, samples);
      pelvorn::storage::with_raw_connection(
          *(*store), [](Connection& c) { return c.execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"); });
    }
    return p;
  }

 private:
  pelvorn::testing::TempDir dir_;
};

// The longest statement the store runs while it is installed. Every store
// operation of the clean-up is one statement under the store lock, so this
// is its longest lock hold. SQLite's own timing of each statement (wall
// time, so on a busy machine it includes time the thread was not running).
class LongestStatement {
 public:
  explicit LongestStatement(Storage& store) : store_(store) {
    pelvorn::storage::with_raw_connection(store_, [this](Connection& c) {
      return sqlite3_trace_v2(c.raw(), SQLITE_TRACE_PROFILE, &LongestStatement::on_profile, this);
    });
  }
  ~LongestStatement() { stop(); }
  double stop() {
    if (!stopped_) {
      pelvorn::storage::with_raw_connection(
          store_, [](Connection& c) { return sqlite3_trace_v2(c.raw(), 0, nullptr, nullptr); });
      stopped_ = true;
    }
    return static_cast<double>(longest_ns_) / 1e6;
  }

 private:
  static int on_profile(unsigned, void* self, void* stmt, void* ns) {
    auto& me = *static_cast<LongestStatement*>(self);
    const auto t = *static_cast<sqlite3_int64*>(ns);
    if (t > me.longest_ns_ && std::getenv("SHOW_LONGEST")) {
      std::fprintf(stderr, "%.1f ms: %s\n", t / 1e6, sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
    }
    me.longest_ns_ = std::max(me.longest_ns_, t);
    return 0;
  }

  Storage& store_;
  bool stopped_ = false;
  sqlite3_int64 longest_ns_ = 0;
};

// The clean-up as the statements name it: one statement per table, each
// under the store lock, then the counts.
RetentionResult one_statement_clean_up(Storage& store, std::int64_t now) {
  auto settings = load_retention_settings(store);
  check(settings.has_value(), "settings");
  RetentionResult r;
  const auto run = [&](const char* sql, std::int64_t cut) {
    auto n = pelvorn::storage::with_raw_connection(store, [&](Connection& c) { return c.execute(sql, cut); });
    check(n.has_value(), "delete");
    return static_cast<std::uint64_t>(*n);
  };
  r.history_deleted =
      run("DELETE FROM connection_history WHERE last_seen < ?1", now - settings->history_retention_days * kDay);
  r.traffic_deleted =
      run("DELETE FROM traffic_samples WHERE timestamp < ?1", now - settings->traffic_retention_days * kDay);
  r.history_remaining = static_cast<std::uint64_t>(*count_rows(store, "SELECT COUNT(*) FROM connection_history"));
  r.traffic_remaining = static_cast<std::uint64_t>(*count_traffic_samples(store));
  return r;
}

RetentionResult clean_up(Storage& store, std::int64_t now, bool one_statement) {
  if (one_statement) return one_statement_clean_up(store, now);
  auto r = apply_retention_at(store, now);
  check(r.has_value(), "apply_retention");
  return *r;
}

// The history's and the samples' clean-up in chunks, as
// apply_retention_at runs them.
void chunked_delete(Storage& store, std::int64_t now, RetentionResult& deleted) {
  auto history = delete_history_before(store, now - 30 * kDay);
  check(history.has_value(), "history chunks");
  auto samples = delete_traffic_samples_before(store, now - 7 * kDay);
  check(samples.has_value(), "sample chunks");
  deleted.history_deleted = *history;
  deleted.traffic_deleted = *samples;
}

void report(benchmark::State& state, double longest_ms, const RetentionResult& last) {
  state.counters["longest hold ms"] = longest_ms;
  state.counters["history deleted"] = static_cast<double>(last.history_deleted);
  state.counters["history rows"] = static_cast<double>(last.history_remaining);
  state.counters["samples deleted"] = static_cast<double>(last.traffic_deleted);
}

// Every five minutes on a store within its retention. Argument 0: history
// rows; argument 1: 1 for the plain statements.
void BM_SteadyCleanUp(benchmark::State& state) {
  const std::int64_t rows = state.range(0);
  const bool one_statement = state.range(1) != 0;
  pelvorn::testing::TempDir dir;
  copy_database(Sources::get().path(rows, 30, 7 * kDay / kSampleStep), dir / "pelvorn.db");
  auto store = open_database(dir / "pelvorn.db");
  check(store.has_value(), "open");
  std::int64_t now = kNow;
  RetentionResult last;
  double longest = 0;
  for (auto _ : state) {
    now += kFiveMinutes;
    LongestStatement probe(**store);
    last = clean_up(**store, now, one_statement);
    longest = std::max(longest, probe.stop());
  }
  report(state, longest, last);
}
BENCHMARK(BM_SteadyCleanUp)
    ->ArgNames({"history", "statement"})
    ->Args({100'000, 0})
    ->Args({100'000, 1})
    ->Args({1'000'000, 0})
    ->Args({1'000'000, 1})
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The first clean-up of a large store, from a fresh copy each run. Argument:
// 1 for the plain statements.
void BM_FirstCleanUp(benchmark::State& state) {
  const bool one_statement = state.range(0) != 0;
  pelvorn::testing::TempDir dir;
  const auto source = Sources::get().path(1'000'000, 60, 500'000);
  RetentionResult last;
  double longest = 0;
  for (auto _ : state) {
    state.PauseTiming();
    copy_database(source, dir / "pelvorn.db");
    auto store = open_database(dir / "pelvorn.db");
    check(store.has_value(), "open copy");
    state.ResumeTiming();
    {
      LongestStatement probe(**store);
      if (one_statement) {
        last = clean_up(**store, kNow, true);
      } else {
        RetentionResult chunks;
        chunked_delete(**store, kNow, chunks);
        // The rest of the clean-up: settings and counts.
        last = clean_up(**store, kNow, false);
        last.history_deleted = chunks.history_deleted;
        last.traffic_deleted = chunks.traffic_deleted;
      }
      longest = std::max(longest, probe.stop());
    }
    state.PauseTiming();
    store->reset();
    state.ResumeTiming();
  }
  report(state, longest, last);
}
BENCHMARK(BM_FirstCleanUp)
    ->ArgName("statement")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The history's count as the status and the clean-up take it (one
// "SELECT COUNT(*) FROM connection_history", which SQLite runs over the
// is_active index) beside the walk over the table's rowids in chunks that
// it was, at 1,000,000 rows. Argument: 1 for the walk.
void BM_CountHistory(benchmark::State& state) {
  const bool walk = state.range(0) != 0;
  pelvorn::testing::TempDir dir;
  copy_database(Sources::get().path(1'000'000, 30, 7 * kDay / kSampleStep), dir / "pelvorn.db");
  auto store = open_database(dir / "pelvorn.db");
  check(store.has_value(), "open");
  double longest = 0;
  std::int64_t rows = 0;
  for (auto _ : state) {
    LongestStatement probe(**store);
    auto n = walk ? count_table_rows(**store, "connection_history") : count_history_rows(**store);
    check(n.has_value(), "count");
    rows = *n;
    longest = std::max(longest, probe.stop());
  }
  state.counters["longest hold ms"] = longest;
  state.counters["history rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_CountHistory)->ArgName("walk")->Arg(0)->Arg(1)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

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
