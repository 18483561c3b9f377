// One collection of the live connections against `ss -tunap` (and `ss
// -tuna`, the same lists without owners) on the same 10,000 loopback TCP
// sockets (5,000 connected pairs), held open by a fixture process for the
// whole run, on this machine's own /proc. Collections after the first find
// the sockets' owners in the owner cache, as the monitor's passes do; one
// benchmark has another process open one new socket before each
// collection. The whole monitor pass (collector, enrichment, alerts, store)
// is timed over the steady 10,000 sockets and over 50,000 (four more
// fixtures add 40,000 for that benchmark alone). At the end each figure is
// printed as a ratio with its goal, the peers measured in the same run.
// Also times the parts of a collection (a full owner read, the cache over
// unchanged sockets) and both kernel sources of the socket lists.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "fakes/fake_network_tables.hpp"
#include "monitor/collector.hpp"
#include "platform/linux/socket_diag.hpp"
#include "platform/linux/socket_owner_cache.hpp"
#include "monitor/connection_monitor.hpp"
#include "monitor/live_services.hpp"
#include "process/process_lookup.hpp"
#include "storage/storage.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace {

using namespace pelvorn;

constexpr int kPairs = 5000;
constexpr int kExtraFixtures = 4;  // of kPairs each: 50,000 sockets in all

void raise_open_file_limit(rlim_t wanted) {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
  if (lim.rlim_cur >= wanted) return;
  lim.rlim_cur = lim.rlim_max == RLIM_INFINITY || lim.rlim_max >= wanted ? wanted : lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &lim);
}

[[noreturn]] void die(const char* what) {
  std::perror(what);
  _exit(2);
}

// The fixture: opens the sockets, says so on ready_fd, then holds them
// until hold_fd reads end-of-file (the bench closed it or ended).
[[noreturn]] void run_fixture(int ready_fd, int hold_fd, int pairs, std::uint32_t address) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  raise_open_file_limit(static_cast<rlim_t>(2 * pairs + 64));
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) die("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(address);
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) die("bind");
  if (listen(listener, 1024) != 0) die("listen");
  socklen_t len = sizeof addr;
  if (getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) die("getsockname");
  std::vector<int> fds;
  fds.reserve(2 * static_cast<std::size_t>(pairs));
  for (int i = 0; i < pairs; ++i) {
    const int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (c < 0) die("socket (raise the open-file limit)");
    if (connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) die("connect");
    const int a = accept(listener, nullptr, nullptr);
    if (a < 0) die("accept");
    fds.push_back(c);
    fds.push_back(a);
  }
  const char ok = 1;
  if (write(ready_fd, &ok, 1) != 1) die("write");
  close(ready_fd);
  char c;
  while (read(hold_fd, &c, 1) > 0) {
  }
  for (int fd : fds) close(fd);
  close(listener);
  _exit(0);
}

struct Fixture {
  pid_t pid = -1;
  int hold_fd = -1;
};

// pairs connected pairs on a listener at the loopback address.
Fixture start_fixture(int pairs = kPairs, std::uint32_t address = INADDR_LOOPBACK) {
  int ready[2], hold[2];
  if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(hold, O_CLOEXEC) != 0) die("pipe");
  const pid_t pid = fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    close(ready[0]);
    close(hold[1]);
    run_fixture(ready[1], hold[0], pairs, address);
  }
  close(ready[1]);
  close(hold[0]);
  char c;
  if (read(ready[0], &c, 1) != 1) {
    std::fprintf(stderr, "the socket fixture failed to start\n");
    std::exit(2);
  }
  close(ready[0]);
  return {pid, hold[1]};
}

void stop_fixture(const Fixture& f) {
  close(f.hold_fd);
  waitpid(f.pid, nullptr, 0);
}

void BM_CollectLiveConnections(benchmark::State& state) {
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
BENCHMARK(BM_CollectLiveConnections)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Runs `ss` with one argument, output thrown away, once per iteration.
void run_ss(benchmark::State& state, const char* option) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>("ss"), const_cast<char*>(option), nullptr};
  for (auto _ : state) {
    pid_t pid;
    if (posix_spawnp(&pid, "ss", &actions, nullptr, argv, environ) != 0) {
      state.SkipWithError("ss cannot be started (install iproute2)");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("ss failed");
      break;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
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
    if (pipe2(down_, O_CLOEXEC) != 0 || pipe2(up_, O_CLOEXEC) != 0) die("pipe");
    pid_ = fork();
    if (pid_ < 0) die("fork");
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
        if (held < 0 || bind(held, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) die("bind");
        if (write(up_[1], &c, 1) != 1) die("write");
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
    if (write(down_[1], &c, 1) != 1 || read(up_[0], &c, 1) != 1) die("churner");
  }

 private:
  int down_[2];
  int up_[2];
  pid_t pid_ = -1;
};

void BM_CollectWithOneNewSocket(benchmark::State& state) {
  Churner churner;
  churner.new_socket();
  (void)monitor::collect_live_connections();
  for (auto _ : state) {
    state.PauseTiming();
    churner.new_socket();
    state.ResumeTiming();
    auto r = monitor::collect_live_connections();
    if (!r) {
      state.SkipWithError(r.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_CollectWithOneNewSocket)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

class QuietNotifier final : public monitor::MonitorNotifier {
 public:
  void notify_security_alert(storage::Storage&, const std::vector<SecurityAlert>&) override {}
  void notify_pending_asks(storage::Storage&, const std::vector<PendingAsk>&) override {}
};

// Whole monitor passes (collection, enrichment, alerts, snapshot and history)
// over steady sockets, after the start-up load stored them.
void monitor_passes(benchmark::State& state) {
  testing::TempDir dir;
  auto store = storage::open_database(dir / "pelvorn.db");
  if (!store) {
    state.SkipWithError("store");
    return;
  }
  monitor::MonitorServices services = monitor::live_monitor_services(std::make_shared<QuietNotifier>());
  services.print = [](std::string_view) {};
  services.print_error = [](std::string_view) {};
  if (!monitor::load_initial_connections(**store, services) ||
      !monitor::refresh_live_connections(**store, services)) {
    state.SkipWithError("first pass");
    return;
  }
  for (auto _ : state) {
    auto r = monitor::refresh_live_connections(**store, services);
    if (!r) {
      state.SkipWithError(r.error().c_str());
      return;
    }
  }
}

void BM_MonitorPass10k(benchmark::State& state) { monitor_passes(state); }
BENCHMARK(BM_MonitorPass10k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_MonitorPass50k(benchmark::State& state) {
  // Several fixtures, each within an ordinary open-file limit.
  std::vector<Fixture> extra;
  for (std::uint32_t i = 1; i <= kExtraFixtures; ++i) extra.push_back(start_fixture(kPairs, INADDR_LOOPBACK + i));
  monitor_passes(state);
  for (const Fixture& f : extra) stop_fixture(f);
}
BENCHMARK(BM_MonitorPass50k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The collection's own work on fixed tables of 10,000 rows: decoding,
// records, ids, sorting and de-duplication.
void BM_CollectFromFixedTables(benchmark::State& state) {
  platform::IpAddress lo;
  lo.bytes = {127, 0, 0, 1};
  std::vector<platform::TcpRow> rows;
  for (int i = 0; i < kPairs; ++i) {
    const auto port = static_cast<std::uint16_t>(40000 + i);
    rows.push_back({platform::tcp_state::established, lo, port, lo, 5555, 4242});
    rows.push_back({platform::tcp_state::established, lo, 5555, lo, port, 4242});
  }
  const auto processes = process::make_process_table({{4242, "fixture", "/usr/local/bin/fixture"}});
  fakes::FakeNetworkTables tables;
  tables.set_tcp(platform::AddressFamily::ipv4, rows);
  for (auto _ : state) {
    auto r = monitor::collect_live_connections(1, processes, tables);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_CollectFromFixedTables)->Unit(benchmark::kMillisecond)->UseRealTime();

// The parts of one collection.
void BM_SnapshotProcesses(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(process::snapshot_processes());
}
BENCHMARK(BM_SnapshotProcesses)->Unit(benchmark::kMillisecond)->UseRealTime();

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
  const auto inodes = tcp_inodes();
  for (auto _ : state) benchmark::DoNotOptimize(platform::linux_sockets::socket_owners(inodes));
}
BENCHMARK(BM_SocketOwners)->Unit(benchmark::kMillisecond)->UseRealTime();

// The owner cache over the same sockets, none of which changed since the
// last call: the holders' processor clocks instead of their links.
void BM_SocketOwnerCacheUnchanged(benchmark::State& state) {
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

// Keeps each benchmark's real time per iteration (the median when runs are
// repeated) for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.error_occurred) continue;
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (r.run_type == Run::RT_Iteration || median) ms[r.run_name.function_name] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> ms;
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

}  // namespace

int main(int argc, char** argv) {
  const Fixture fixture = start_fixture();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  stop_fixture(fixture);

  const auto ms = [&](const char* name) {
    const auto it = reporter.ms.find(name);
    return it == reporter.ms.end() ? 0.0 : it->second;
  };
  const auto goal = [&](const char* what, const char* name, const char* peer_name, const char* peer, double limit) {
    const double a = ms(name), b = ms(peer_name);
    if (a <= 0 || b <= 0) return;
    const double ratio = a / b;
    std::printf("%-40s %9.2f ms = %6.3fx %-24s (goal <= %gx: %s)\n", what, a, ratio, peer, limit,
                ratio <= limit ? "hit" : "miss");
  };
  std::printf("\n%d loopback sockets; ss -tunap %.2f ms, ss -tuna %.2f ms in this run; load average %s\n",
              2 * kPairs, ms("BM_SsTunap"), ms("BM_SsTuna"), load_average().c_str());
  goal("collector, warm", "BM_CollectLiveConnections", "BM_SsTunap", "of ss -tunap", 0.12);
  goal("collector, warm", "BM_CollectLiveConnections", "BM_SsTuna", "of ss -tuna", 1.0);
  goal("collector, one new socket", "BM_CollectWithOneNewSocket", "BM_SsTunap", "of ss -tunap", 0.15);
  goal("monitor pass, 10,000 steady", "BM_MonitorPass10k", "BM_SsTunap", "of ss -tunap", 0.4);
  goal("monitor pass, 50,000 steady", "BM_MonitorPass50k", "BM_MonitorPass10k", "of the 10,000 pass", 5.0);
  benchmark::Shutdown();
  return 0;
}
