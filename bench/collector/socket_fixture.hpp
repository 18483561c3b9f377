#pragma once
// The loopback socket fixtures of the collector's benchmarks: a process
// that opens connected pairs on a listener of its own and holds them until
// told to end. Told to, it runs while it holds them: it wakes every 200 ms
// and does nothing, as a browser or a server holding its sockets does.

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <tuple>
#include <utility>
#include <vector>

namespace pelvorn::bench {

// Connected pairs one fixture holds at most: 10,000 sockets.
inline constexpr int kPairsPerFixture = 5000;

inline void raise_open_file_limit(rlim_t wanted) {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
  if (lim.rlim_cur >= wanted) return;
  lim.rlim_cur = lim.rlim_max == RLIM_INFINITY || lim.rlim_max >= wanted ? wanted : lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &lim);
}

[[noreturn]] inline void die(const char* what) {
  std::perror(what);
  _exit(2);
}

// Connects a pair on the listener at addr, each end closed with a reset:
// no TIME_WAIT socket outlives the fixture (it would stay in the kernel's
// lists for a minute and slow every dump that follows, in this run or
// another).
inline std::pair<int, int> connect_pair(int listener, const sockaddr_in& addr) {
  const int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (c < 0) die("socket (raise the open-file limit)");
  if (connect(c, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) die("connect");
  const int a = accept(listener, nullptr, nullptr);
  if (a < 0) die("accept");
  const linger abort_on_close{1, 0};
  setsockopt(c, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
  setsockopt(a, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
  return {c, a};
}

// The fixture: opens the sockets, says so on ready_fd, then holds them
// until hold_fd reads end-of-file (the bench closed it or ended).
[[noreturn]] inline void run_fixture(int ready_fd, int hold_fd, int pairs, std::uint32_t address) {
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
    const auto [c, a] = connect_pair(listener, addr);
    fds.push_back(c);
    fds.push_back(a);
  }
  const char ok = 1;
  if (write(ready_fd, &ok, 1) != 1) die("write");
  // A byte on hold_fd: 'r' runs, 'i' stops running, 'c' replaces 1 % of
  // the pairs (at least one, the oldest first) and answers on ready_fd;
  // its end ends it.
  bool running = false;
  std::size_t oldest = 0;
  for (;;) {
    pollfd p{hold_fd, POLLIN, 0};
    if (poll(&p, 1, running ? 200 : -1) == 0) continue;  // woke, and sleeps again
    char c;
    if (read(hold_fd, &c, 1) <= 0) break;
    running = c == 'r' ? true : c == 'i' ? false : running;
    if (c == 'c' && !fds.empty()) {
      for (int n = std::max(1, pairs / 100); n > 0; --n, oldest = (oldest + 2) % fds.size()) {
        close(fds[oldest]);
        close(fds[oldest + 1]);
        std::tie(fds[oldest], fds[oldest + 1]) = connect_pair(listener, addr);
      }
      if (write(ready_fd, &ok, 1) != 1) die("write");
    }
  }
  close(ready_fd);
  for (int fd : fds) close(fd);
  close(listener);
  _exit(0);
}

struct Fixture {
  pid_t pid = -1;
  int hold_fd = -1;
  int reply_fd = -1;
};

// pairs connected pairs on a listener at the loopback address.
inline Fixture start_fixture(int pairs, std::uint32_t address = INADDR_LOOPBACK) {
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
  return {pid, hold[1], ready[0]};
}

// The processor time the fixture has used so far, in nanoseconds.
inline std::uint64_t fixture_cpu_ns(const Fixture& f) {
  clockid_t clock;
  timespec ts{};
  if (clock_getcpuclockid(f.pid, &clock) != 0 || clock_gettime(clock, &ts) != 0) return 0;
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

// Makes the fixture run (wake every 200 ms) or hold its sockets asleep.
inline void set_fixture_running(const Fixture& f, bool running) {
  const char c = running ? 'r' : 'i';
  if (write(f.hold_fd, &c, 1) != 1) die("fixture");
}

// Replaces 1 % of the fixture's pairs by new connections; returns once done.
inline void churn_fixture(const Fixture& f) {
  char c = 'c';
  if (write(f.hold_fd, &c, 1) != 1 || read(f.reply_fd, &c, 1) != 1) die("fixture churn");
}

// Ended by a signal rather than by the end of its pipe: a fixture forked
// later holds a copy of every earlier one's pipe end.
inline void stop_fixture(const Fixture& f) {
  close(f.hold_fd);
  close(f.reply_fd);
  kill(f.pid, SIGKILL);
  waitpid(f.pid, nullptr, 0);
}

}  // namespace pelvorn::bench
