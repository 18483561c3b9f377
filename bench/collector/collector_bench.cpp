// One collection of the live connections against `ss -tunap` (and `ss
// -tuna`, the same lists without owners) on the same 10,000 loopback TCP
// sockets (5,000 connected pairs) held open by fixture processes, on this
// machine's own /proc. Collections after the first find the sockets'
// owners in the owner cache, as the monitor's passes do; they are timed
// over 10,000 and 50,000 steady sockets, and one benchmark has another
// process open one new socket before each collection (printing how many
// processes each such collection read). Steady collections and passes
// over 10,000 sockets are also timed with holders that run (a fixture that
// wakes every 200 ms, as a browser holding its sockets does), each after
// every holder ran, beside the same with the holders asleep. The whole
// monitor pass (collector, enrichment, alerts, store) is timed over 1,000,
// 10,000 and 50,000 steady sockets, and so is its store step (the snapshot replacement) alone, so
// the rest of the pass is the difference. Cold figures are taken first, in
// a fresh process each: a collection with an empty owner cache and the
// first pass of a process over a store that already holds the sockets. At
// the end each figure is printed as a ratio with its goal (wall and CPU
// time, the peers measured in the same run) with the load average. Also
// times the parts of a collection and both kernel sources of the socket
// lists.
//
// `bench_collector --rows-against-ss` instead compares the collector's rows
// with `ss -tunap`'s socket by socket under churn (rows_against_ss.cpp).

#include <benchmark/benchmark.h>

#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "rows_against_ss.hpp"
#include "socket_fixture.hpp"

#include "fakes/fake_network_tables.hpp"
#include "monitor/collector.hpp"
#include "platform/linux/socket_diag.hpp"
#include "platform/linux/socket_owner_cache.hpp"
#include "monitor/connection_monitor.hpp"
#include "monitor/live_services.hpp"
#include "process/process_lookup.hpp"
#include "storage/snapshot.hpp"
#include "storage/storage.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace {

using namespace pelvorn;
using bench::Fixture;

constexpr int kSockets = 10'000;

// The fixtures holding the sockets now; a benchmark asks for the count it
// measures, and fixtures are started or stopped to give it.
std::vector<Fixture> held;
int held_sockets = 0;

void hold_sockets(int sockets) {
  if (held_sockets == sockets) return;
  for (const Fixture& f : held) bench::stop_fixture(f);
  held.clear();
  // Fixtures of at most 10,000 sockets each, within an ordinary open-file
  // limit, each on its own loopback address.
  for (int left = sockets; left > 0; left -= bench::kPairsPerFixture * 2) {
    const int pairs = std::min(bench::kPairsPerFixture, left / 2);
    held.push_back(bench::start_fixture(pairs, INADDR_LOOPBACK + static_cast<std::uint32_t>(held.size())));
  }
  held_sockets = sockets;
}

// Has every fixture run since `since` (their processor times then)? Waits
// until it has, so a collection after it sees every holder's clock moved,
// as a monitor pass 10 s after the last one does with a busy holder.
std::vector<std::uint64_t> holder_clocks() {
  std::vector<std::uint64_t> clocks;
  for (const Fixture& f : held) clocks.push_back(bench::fixture_cpu_ns(f));
  return clocks;
}

void wait_until_holders_ran(const std::vector<std::uint64_t>& since) {
  for (std::size_t i = 0; i < held.size(); ++i) {
    while (bench::fixture_cpu_ns(held[i]) == since[i]) {
      pollfd none{-1, 0, 0};
      poll(&none, 0, 20);  // the fixture wakes every 200 ms
    }
  }
}

// The holders of the sockets run (wake every 200 ms) or sleep for as long
// as this lives.
class RunningHolders {
 public:
  explicit RunningHolders(bool running) : running_(running) {
    for (const Fixture& f : held) bench::set_fixture_running(f, running_);
  }
  ~RunningHolders() {
    if (running_) {
      for (const Fixture& f : held) bench::set_fixture_running(f, false);
    }
  }
  RunningHolders(const RunningHolders&) = delete;
  RunningHolders& operator=(const RunningHolders&) = delete;
  // Between two timed steps: a pause longer than the holders' sleep, the
  // same whether they run or not (the rest of the machine changes as
  // much meanwhile); running holders have each run by its end.
  void between_steps() const {
    const auto clocks = holder_clocks();
    pollfd none{-1, 0, 0};
    poll(&none, 0, 250);
    if (running_) wait_until_holders_ran(clocks);
  }

 private:
  bool running_;
};

double cpu_ms_now() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double wall_ms_now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Over range(0) steady sockets (10,000 and 50,000), their holders asleep.
void BM_CollectLiveConnections(benchmark::State& state) {
  hold_sockets(static_cast<int>(state.range(0)));
  // The first collection over new fixtures reads them all: not a steady one.
  (void)monitor::collect_live_connections();
  std::size_t records = 0;
  for (auto _ : state) {
    auto r = monitor::collect_live_connections();
    if (!r) {
      state.SkipWithError(r.error().c_str());
      return;
    }
    records = r->size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["records"] = static_cast<double>(records);
}
BENCHMARK(BM_CollectLiveConnections)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->MinTime(2.0)
    ->Arg(kSockets)
    ->Arg(50'000);

// Over 10,000 steady sockets, collections 250 ms apart, each after every
// holder ran (range(0) 1) or with them asleep (0).
// Times one collection after each untimed `between`, and counts per
// collection the processes the owner cache read, its searches and links.
template <class Between>
void time_collections(benchmark::State& state, Between between) {
  auto& cache = platform::linux_sockets::system_socket_owner_cache();
  const std::uint64_t reads = cache.reads(), searches = cache.searches(), links = cache.links();
  for (auto _ : state) {
    state.PauseTiming();
    between();
    state.ResumeTiming();
    auto r = monitor::collect_live_connections();
    if (!r) {
      state.SkipWithError(r.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(r);
  }
  const auto per_collection = [](std::uint64_t n) {
    return benchmark::Counter(static_cast<double>(n), benchmark::Counter::kAvgIterations);
  };
  state.counters["reads"] = per_collection(cache.reads() - reads);
  state.counters["searches"] = per_collection(cache.searches() - searches);
  state.counters["links"] = per_collection(cache.links() - links);
}

void BM_CollectHoldersRunning(benchmark::State& state) {
  hold_sockets(kSockets);
  (void)monitor::collect_live_connections();
  const RunningHolders holders(state.range(0) != 0);
  time_collections(state, [&] { holders.between_steps(); });
}
BENCHMARK(BM_CollectHoldersRunning)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->MinTime(2.0)
    ->Arg(0)
    ->Arg(1);

// Runs `ss` with one argument, output thrown away, once per iteration.
void run_ss(benchmark::State& state, const char* option) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>("ss"), const_cast<char*>(option), nullptr};
  hold_sockets(kSockets);
  double child_cpu_ms = 0;
  for (auto _ : state) {
    pid_t pid;
    if (posix_spawnp(&pid, "ss", &actions, nullptr, argv, environ) != 0) {
      state.SkipWithError("ss cannot be started (install iproute2)");
      break;
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    child_cpu_ms += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("ss failed");
      break;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  // The work is in the child: its processor time, per run.
  state.counters["ss_cpu_ms"] = benchmark::Counter(child_cpu_ms, benchmark::Counter::kAvgIterations);
}

void BM_SsTunap(benchmark::State& state) { run_ss(state, "-tunap"); }
BENCHMARK(BM_SsTunap)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_SsTuna(benchmark::State& state) { run_ss(state, "-tuna"); }
BENCHMARK(BM_SsTuna)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Another process opens one new UDP socket (closing the one before) ahead
// of each collection, as short-lived lookups do on a desktop.
class Churner {
 public:
  Churner() {
    if (pipe2(down_, O_CLOEXEC) != 0 || pipe2(up_, O_CLOEXEC) != 0) bench::die("pipe");
    pid_ = fork();
    if (pid_ < 0) bench::die("fork");
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      close(down_[1]);  // so the bench closing its end ends this loop
      close(up_[0]);
      int held = -1;
      char c;
      while (read(down_[0], &c, 1) == 1) {
        if (held >= 0) close(held);
        held = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (held < 0 || bind(held, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) bench::die("bind");
        if (write(up_[1], &c, 1) != 1) bench::die("write");
      }
      _exit(0);
    }
    close(down_[0]);
    close(up_[1]);
  }
  ~Churner() {
    close(down_[1]);
    waitpid(pid_, nullptr, 0);
  }
  void new_socket() {
    char c = 1;
    if (write(down_[1], &c, 1) != 1 || read(up_[0], &c, 1) != 1) bench::die("churner");
  }

 private:
  int down_[2];
  int up_[2];
  pid_t pid_ = -1;
};

void BM_CollectWithOneNewSocket(benchmark::State& state) {
  hold_sockets(kSockets);
  Churner churner;
  churner.new_socket();
  (void)monitor::collect_live_connections();
  time_collections(state, [&] { churner.new_socket(); });
}
BENCHMARK(BM_CollectWithOneNewSocket)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->MinTime(2.0);

class QuietNotifier final : public monitor::MonitorNotifier {
 public:
  void notify_security_alert(storage::Storage&, const std::vector<SecurityAlert>&) override {}
  void notify_pending_asks(storage::Storage&, const std::vector<PendingAsk>&) override {}
};

monitor::MonitorServices quiet_services() {
  monitor::MonitorServices services = monitor::live_monitor_services(std::make_shared<QuietNotifier>());
  services.print = [](std::string_view) {};
  services.print_error = [](std::string_view) {};
  return services;
}

// The time of writing what the steady passes over a number of sockets held
// back (their history rows' times and counts), by socket count.
std::map<std::int64_t, double> held_write_ms;

// Over range(0) steady sockets, after the start-up load stored them: whole
// monitor passes (collection, enrichment, alerts, snapshot and history), or
// the pass's store step alone (the snapshot replacement of a steady pass's
// records, collected and enriched as the pass does), again and again.
void steady_passes(benchmark::State& state, int sockets, bool store_step_only, bool holders_run = false,
                   bool paced = false, bool churn = false) {
  hold_sockets(sockets);
  testing::TempDir dir;
  auto store = storage::open_database(dir / "pelvorn.db");
  if (!store) {
    state.SkipWithError("store");
    return;
  }
  const auto services = quiet_services();
  if (!monitor::load_initial_connections(**store, services) ||
      !monitor::refresh_live_connections(**store, services)) {
    state.SkipWithError("first pass");
    return;
  }
  auto records = services.collect();
  if (!records || !services.enrich(**store, *records)) {
    state.SkipWithError("records");
    return;
  }
  // What the start-up and the first passes held back is written now, so
  // no run holds writes long enough (50 s) for a pass in it to write them:
  // that write, once a minute, is timed on its own after the passes.
  if (!storage::flush_deferred_writes(**store)) {
    state.SkipWithError("flush");
    return;
  }
  const RunningHolders holders(holders_run);
  for (auto _ : state) {
    if (holders_run || paced || churn) {
      state.PauseTiming();
      if (churn) {
        for (const Fixture& f : held) bench::churn_fixture(f);
      } else {
        holders.between_steps();
      }
      state.ResumeTiming();
    }
    if (store_step_only) {
      if (auto r = storage::replace_live_snapshot(**store, *records); !r) {
        state.SkipWithError(storage::format_storage_error(r.error()).c_str());
        return;
      }
    } else if (auto r = monitor::refresh_live_connections(**store, services); !r) {
      state.SkipWithError(r.error().c_str());
      return;
    }
  }
  if (!store_step_only && !paced && !churn) {
    const double start = wall_ms_now();
    if (!storage::flush_deferred_writes(**store)) state.SkipWithError("flush");
    held_write_ms[sockets] = wall_ms_now() - start;
  }
}

void BM_MonitorPass(benchmark::State& state) { steady_passes(state, static_cast<int>(state.range(0)), false); }
void BM_PassStoreStep(benchmark::State& state) { steady_passes(state, static_cast<int>(state.range(0)), true); }
// 1,000, 10,000 and 50,000 sockets, CPU time of the whole process.
void by_socket_count(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->MinTime(3.0);
  for (const int sockets : {1'000, 10'000, 50'000}) b->Arg(sockets);
}
BENCHMARK(BM_MonitorPass)->Apply(by_socket_count);
BENCHMARK(BM_PassStoreStep)->Apply(by_socket_count);

// Whole monitor passes over range(0) sockets of which 1 % are replaced by
// new connections before each pass (a browser's stream of connections):
// the pass stores their alerts and history rows beside the steady ones.
void BM_MonitorPassWithChurn(benchmark::State& state) {
  steady_passes(state, static_cast<int>(state.range(0)), false, false, false, true);
}
BENCHMARK(BM_MonitorPassWithChurn)->Apply(by_socket_count);

// Steady passes over 10,000 sockets, 250 ms apart, whose holders run
// between passes (range(0) 1: each woke since the last pass) or sleep (0).
void BM_MonitorPassHoldersRunning(benchmark::State& state) {
  steady_passes(state, kSockets, false, state.range(0) != 0, true);
}
BENCHMARK(BM_MonitorPassHoldersRunning)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->MinTime(3.0)
    ->Arg(0)
    ->Arg(1);

// The collection's own work on fixed tables of 10,000 rows: decoding,
// records, ids, sorting and de-duplication.
void BM_CollectFromFixedTables(benchmark::State& state) {
  platform::IpAddress lo;
  lo.bytes = {127, 0, 0, 1};
  std::vector<platform::TcpRow> rows;
  for (int i = 0; i < kSockets / 2; ++i) {
    const auto port = static_cast<std::uint16_t>(40000 + i);
    rows.push_back({platform::tcp_state::established, lo, port, lo, 5555, 4242});
    rows.push_back({platform::tcp_state::established, lo, 5555, lo, port, 4242});
  }
  const auto processes = process::make_process_table({{4242, "fixture", "/usr/local/bin/fixture"}});
  fakes::FakeNetworkTables tables;
  tables.set_tcp(platform::AddressFamily::ipv4, rows);
  for (auto _ : state) {
    auto r = monitor::collect_live_connections(1, tables, [&](std::span<const std::uint32_t>) { return processes; });
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_CollectFromFixedTables)->Unit(benchmark::kMillisecond)->UseRealTime();

// The parts of one collection.
void BM_SnapshotProcesses(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(process::snapshot_processes());
}
BENCHMARK(BM_SnapshotProcesses)->Unit(benchmark::kMillisecond)->UseRealTime();

// What a collection looks up instead: the owners only (here this process).
void BM_SnapshotOwnerProcesses(benchmark::State& state) {
  const auto self = static_cast<std::uint32_t>(getpid());
  for (auto _ : state) benchmark::DoNotOptimize(process::snapshot_processes(std::span(&self, 1)));
}
BENCHMARK(BM_SnapshotOwnerProcesses)->Unit(benchmark::kMillisecond)->UseRealTime();

std::vector<std::uint64_t> tcp_inodes() {
  std::vector<std::uint64_t> inodes;
  if (auto both = platform::linux_sockets::dump_tcp_sock_diag()) {
    for (const auto* list : {&both->v4, &both->v6}) {
      for (const auto& s : *list) inodes.push_back(s.inode);
    }
  }
  return inodes;
}

// Every process read afresh, as the first collection does.
void BM_SocketOwners(benchmark::State& state) {
  hold_sockets(kSockets);
  const auto inodes = tcp_inodes();
  for (auto _ : state) benchmark::DoNotOptimize(platform::linux_sockets::socket_owners(inodes));
}
BENCHMARK(BM_SocketOwners)->Unit(benchmark::kMillisecond)->UseRealTime();

// The owner cache over the same sockets, none of which changed since the
// last call: the holders' processor clocks instead of their links.
void BM_SocketOwnerCacheUnchanged(benchmark::State& state) {
  hold_sockets(kSockets);
  using namespace platform::linux_sockets;
  const auto inodes = tcp_inodes();
  SocketOwnerCache cache(proc_descriptor_source());
  benchmark::DoNotOptimize(cache.owners(inodes));
  for (auto _ : state) benchmark::DoNotOptimize(cache.owners(inodes));
  state.counters["reads"] = static_cast<double>(cache.reads());
  state.counters["searches"] = static_cast<double>(cache.searches());
}
BENCHMARK(BM_SocketOwnerCacheUnchanged)->Unit(benchmark::kMillisecond)->UseRealTime();

// The two kernel sources of the TCP IPv4 list.
void BM_Tcp4SockDiag(benchmark::State& state) {
  for (auto _ : state) {
    auto r = platform::linux_sockets::dump_sock_diag(platform::linux_sockets::Transport::tcp,
                                                    platform::AddressFamily::ipv4);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Tcp4SockDiag)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Tcp4ProcNet(benchmark::State& state) {
  for (auto _ : state) {
    auto r = platform::linux_sockets::dump_proc_net(platform::linux_sockets::Transport::tcp,
                                                   platform::AddressFamily::ipv4);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Tcp4ProcNet)->Unit(benchmark::kMillisecond)->UseRealTime();

// The two kernel requests for the TCP lists of both families.
void BM_TcpPerFamilySockDiag(benchmark::State& state) {
  using namespace platform::linux_sockets;
  for (auto _ : state) {
    auto v4 = dump_sock_diag(Transport::tcp, platform::AddressFamily::ipv4);
    auto v6 = dump_sock_diag(Transport::tcp, platform::AddressFamily::ipv6);
    benchmark::DoNotOptimize(v4);
    benchmark::DoNotOptimize(v6);
  }
}
BENCHMARK(BM_TcpPerFamilySockDiag)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TcpOneDumpSockDiag(benchmark::State& state) {
  for (auto _ : state) {
    auto both = platform::linux_sockets::dump_tcp_sock_diag();
    benchmark::DoNotOptimize(both);
  }
}
BENCHMARK(BM_TcpOneDumpSockDiag)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each benchmark's real and CPU time per iteration (the median when
// runs are repeated) and its counters, by name and argument.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  struct Figure {
    double wall_ms = 0;
    double cpu_ms = 0;
  };
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.error_occurred) continue;
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (r.run_type != Run::RT_Iteration && !median) continue;
      std::string name = r.run_name.function_name;
      if (!r.run_name.args.empty()) name += "/" + r.run_name.args;
      Figure f{r.GetAdjustedRealTime(), r.GetAdjustedCPUTime()};
      if (const auto c = r.counters.find("ss_cpu_ms"); c != r.counters.end()) f.cpu_ms = c->second.value;
      figures[name] = f;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, Figure> figures;
};

std::string load_average() {
  std::FILE* f = std::fopen("/proc/loadavg", "r");
  char buf[64] = {};
  if (f) {
    if (!std::fgets(buf, sizeof buf, f)) buf[0] = 0;
    std::fclose(f);
  }
  std::string text(buf);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Runs body in a new process (so with an empty owner cache and enricher)
// `runs` times and gives the median wall and CPU time it reports.
template <class Body>
RatioReporter::Figure in_fresh_process(int runs, Body body) {
  std::vector<RatioReporter::Figure> seen;
  for (int i = 0; i < runs; ++i) {
    int fds[2];
    if (pipe(fds) != 0) bench::die("pipe");
    const pid_t pid = fork();
    if (pid < 0) bench::die("fork");
    if (pid == 0) {
      close(fds[0]);
      const RatioReporter::Figure f = body();
      if (write(fds[1], &f, sizeof f) != static_cast<ssize_t>(sizeof f)) _exit(3);
      _exit(0);
    }
    close(fds[1]);
    RatioReporter::Figure f;
    const bool got = read(fds[0], &f, sizeof f) == static_cast<ssize_t>(sizeof f);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (got) seen.push_back(f);
  }
  if (seen.empty()) return {};
  const auto mid = seen.begin() + static_cast<std::ptrdiff_t>(seen.size() / 2);
  std::nth_element(seen.begin(), mid, seen.end(), [](auto& a, auto& b) { return a.wall_ms < b.wall_ms; });
  RatioReporter::Figure wall = *mid;
  std::nth_element(seen.begin(), mid, seen.end(), [](auto& a, auto& b) { return a.cpu_ms < b.cpu_ms; });
  return {wall.wall_ms, mid->cpu_ms};
}

template <class Step>
RatioReporter::Figure timed(Step step) {
  const double wall = wall_ms_now(), cpu = cpu_ms_now();
  step();
  return {wall_ms_now() - wall, cpu_ms_now() - cpu};
}

// The cold figures at 10,000 sockets, before anything in this process has
// collected: a collection with an empty owner cache, and the first pass of
// a process over a store whose history already holds the sockets (as after
// a restart).
std::map<std::string, RatioReporter::Figure> cold_figures(const std::filesystem::path& db) {
  hold_sockets(kSockets);
  std::map<std::string, RatioReporter::Figure> cold;
  cold["collector"] = in_fresh_process(5, [] { return timed([] { (void)monitor::collect_live_connections(); }); });
  (void)in_fresh_process(1, [&] {
    auto store = storage::open_database(db);
    if (!store || !monitor::load_initial_connections(**store, quiet_services())) _exit(2);
    return RatioReporter::Figure{};
  });
  cold["pass"] = in_fresh_process(5, [&] {
    auto store = storage::open_database(db);
    if (!store) _exit(2);
    const auto services = quiet_services();
    return timed([&] { (void)monitor::refresh_live_connections(**store, services); });
  });
  return cold;
}

void print_ratio(const char* what, const RatioReporter::Figure& a, const char* peer,
                 const RatioReporter::Figure& b, double limit) {
  if (a.wall_ms <= 0 || b.wall_ms <= 0) return;
  const double wall = a.wall_ms / b.wall_ms;
  const double cpu = b.cpu_ms > 0 ? a.cpu_ms / b.cpu_ms : 0;
  std::printf("%-36s %9.2f ms wall %9.2f ms CPU = %6.3fx wall %6.3fx CPU %-22s (goal <= %gx: wall %s, CPU %s)\n",
              what, a.wall_ms, a.cpu_ms, wall, cpu, peer, limit, wall <= limit ? "hit" : "miss",
              cpu <= limit ? "hit" : "miss");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--rows-against-ss") == 0) return bench::rows_against_ss();

  testing::TempDir dir;
  const std::string load_before = load_average();
  const auto cold = cold_figures(dir / "cold.db");
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  hold_sockets(0);

  const auto fig = [&](const std::string& name) {
    const auto it = reporter.figures.find(name);
    return it == reporter.figures.end() ? RatioReporter::Figure{} : it->second;
  };
  const auto tunap = fig("BM_SsTunap"), tuna = fig("BM_SsTuna");
  std::printf("\n%d loopback sockets; ss -tunap %.2f ms wall %.2f ms CPU, ss -tuna %.2f ms wall %.2f ms CPU in this run;"
              " load average %s before, %s after\n",
              kSockets, tunap.wall_ms, tunap.cpu_ms, tuna.wall_ms, tuna.cpu_ms, load_before.c_str(),
              load_average().c_str());
  const auto warm = fig("BM_CollectLiveConnections/10000");
  print_ratio("collector 10,000, warm", warm, "of ss -tunap", tunap, 0.12);
  print_ratio("collector 10,000, warm", warm, "of ss -tuna", tuna, 1.0);
  print_ratio("collector 10,000, cold", cold.at("collector"), "of ss -tunap", tunap, 0.12);
  print_ratio("collector 10,000, cold", cold.at("collector"), "of ss -tuna", tuna, 1.0);
  print_ratio("collector 10,000, holders that run", fig("BM_CollectHoldersRunning/1"),
              "of holders asleep", fig("BM_CollectHoldersRunning/0"), 1.5);
  print_ratio("collector, one new socket", fig("BM_CollectWithOneNewSocket"), "of ss -tunap", tunap, 0.15);
  print_ratio("collector 50,000 steady", fig("BM_CollectLiveConnections/50000"), "of the 10,000 collection", warm,
              5.0);
  const auto pass10k = fig("BM_MonitorPass/10000");
  print_ratio("monitor pass 10,000 steady", pass10k, "of ss -tunap", tunap, 0.4);
  print_ratio("monitor pass 10,000, holders that run", fig("BM_MonitorPassHoldersRunning/1"),
              "of holders asleep", fig("BM_MonitorPassHoldersRunning/0"), 1.5);
  print_ratio("monitor pass 10,000, cold", cold.at("pass"), "of ss -tunap", tunap, 0.4);
  print_ratio("monitor pass 50,000 steady", fig("BM_MonitorPass/50000"), "of the 10,000 pass", pass10k, 5.0);
  std::printf("\nthe pass and its store step (snapshot replacement) by socket count:\n");
  for (const char* n : {"1000", "10000", "50000"}) {
    const auto pass = fig(std::string("BM_MonitorPass/") + n), store = fig(std::string("BM_PassStoreStep/") + n);
    std::printf("%6s sockets: pass %8.2f ms wall %8.2f ms CPU; store step %8.2f ms wall %8.2f ms CPU;"
                " the rest %8.2f ms wall %8.2f ms CPU\n",
                n, pass.wall_ms, pass.cpu_ms, store.wall_ms, store.cpu_ms, pass.wall_ms - store.wall_ms,
                pass.cpu_ms - store.cpu_ms);
  }
  std::printf("\nwriting what the passes held back (at most once every 50 s), by socket count:\n");
  for (const auto& [sockets, ms] : held_write_ms) std::printf("%6lld sockets: %8.2f ms wall\n", static_cast<long long>(sockets), ms);
  benchmark::Shutdown();
  return 0;
}
