// One collection of the live connections against `ss -tunap` on the same
// 10,000 loopback TCP sockets (5,000 connected pairs), held open by a
// fixture process for the whole run. Collections after the first find the
// sockets' owners in the owner cache, as the monitor's passes do. Also
// times the parts of a collection (the owner walk a cache miss costs, the
// cache's confirmation of unchanged sockets) and both kernel sources of the
// socket lists.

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
#include "process/process_lookup.hpp"

extern char** environ;

namespace {

using namespace pelvorn;

constexpr int kPairs = 5000;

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
[[noreturn]] void run_fixture(int ready_fd, int hold_fd) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  raise_open_file_limit(2 * kPairs + 64);
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) die("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) die("bind");
  if (listen(listener, 1024) != 0) die("listen");
  socklen_t len = sizeof addr;
  if (getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) die("getsockname");
  std::vector<int> fds;
  fds.reserve(2 * kPairs);
  for (int i = 0; i < kPairs; ++i) {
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

Fixture start_fixture() {
  int ready[2], hold[2];
  if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(hold, O_CLOEXEC) != 0) die("pipe");
  const pid_t pid = fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    close(ready[0]);
    close(hold[1]);
    run_fixture(ready[1], hold[0]);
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

void BM_SsTunap(benchmark::State& state) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>("ss"), const_cast<char*>("-tunap"), nullptr};
  for (auto _ : state) {
    pid_t pid;
    if (posix_spawnp(&pid, "ss", &actions, nullptr, argv, environ) != 0) {
      state.SkipWithError("ss cannot be started (install iproute2)");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("ss -tunap failed");
      break;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
}
BENCHMARK(BM_SsTunap)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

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

void BM_SocketOwners(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(platform::linux_sockets::socket_owners());
}
BENCHMARK(BM_SocketOwners)->Unit(benchmark::kMillisecond)->UseRealTime();

// The owner cache over the same sockets, none of which changed since the
// last call: one link re-read per socket instead of the walk.
void BM_SocketOwnerCacheUnchanged(benchmark::State& state) {
  using namespace platform::linux_sockets;
  auto both = dump_tcp_sock_diag();
  if (!both) {
    state.SkipWithError(both.error().c_str());
    return;
  }
  std::vector<std::uint64_t> inodes;
  for (const auto* list : {&both->v4, &both->v6}) {
    for (const Socket& s : *list) inodes.push_back(s.inode);
  }
  SocketOwnerCache cache(proc_descriptor_source());
  benchmark::DoNotOptimize(cache.owners(inodes));
  for (auto _ : state) benchmark::DoNotOptimize(cache.owners(inodes));
  state.counters["walks"] = static_cast<double>(cache.walks());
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

}  // namespace

int main(int argc, char** argv) {
  const Fixture fixture = start_fixture();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  stop_fixture(fixture);

  const auto collect = reporter.ms.find("BM_CollectLiveConnections");
  const auto ss = reporter.ms.find("BM_SsTunap");
  if (collect != reporter.ms.end() && ss != reporter.ms.end() && ss->second > 0) {
    const double ratio = collect->second / ss->second;
    std::printf("collector %.2f ms, ss -tunap %.2f ms on %d loopback sockets: ratio %.2fx (target <= 0.15x: %s; "
                "under 20 ms: %s)\n",
                collect->second, ss->second, 2 * kPairs, ratio, ratio <= 0.15 ? "hit" : "miss",
                collect->second < 20.0 ? "hit" : "miss");
  }
  benchmark::Shutdown();
  return 0;
}
