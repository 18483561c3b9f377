/*
 * Checks the collector's socket owners against those ss prints while another process keeps opening
 * and closing sockets. Each round reads ss, collects, and reads ss again; only places with the
 * same holders in both reads are judged, the others count as churn. Both sides are reduced to the
 * same text key, so ss lines and collector records can be looked up in one another. The rounds run
 * over two sizes of held sockets, and a single mismatch in any of them makes the result 1.
 */
#include "rows_against_ss.hpp"

#include <poll.h>
#include <spawn.h>
#include <time.h>

#include <cstdio>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/collector.hpp"
#include "socket_fixture.hpp"

extern char** environ;

namespace pelvorn::bench {

namespace {

// A socket's place as both tools can print it: transport, local end and,
// for TCP, the remote end. Wildcard addresses ("0.0.0.0", "::", "*") are
// all "*" and a wildcard port is 0, since ss's text does not always tell
// the family of a wildcard.
std::string end_text(std::string_view address, std::string_view port) {
  // Strips the brackets: "[::1]" has its close at index 4, so three characters from index 1 give
  // "::1". Without a closing bracket the rest of the text is taken.
  if (address.size() >= 2 && address.front() == '[') {
    const auto close = address.find(']');
    address = address.substr(1, close == std::string_view::npos ? address.size() - 1 : close - 1);
  }
  if (const auto scope = address.find('%'); scope != std::string_view::npos) address = address.substr(0, scope);
  if (address == "0.0.0.0" || address == "::" || address == "*") address = "*";
  if (port == "*") port = "0";
  return std::string(address) + ":" + std::string(port);
}

// "addr:port" as ss prints it ("[v6]:port", "[v6]%if:port", "v4%if:port").
std::string ss_end(std::string_view text) {
  // The last colon is the one before the port; an IPv6 address has colons of its own, so searching
  // from the front would cut inside it.
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::string(text);
  std::string_view address = text.substr(0, colon);
  // Cuts "[fe80::1]%eth0" back to "[fe80::1]"; a suffix without brackets is left for end_text to
  // remove.
  if (const auto scope = address.find(']'); scope != std::string_view::npos) address = address.substr(0, scope + 1);
  return end_text(address, text.substr(colon + 1));
}

using Holders = std::set<std::uint32_t>;
// Each place, with the holders of every socket at it (sorted).
using SsSockets = std::map<std::string, std::vector<Holders>>;

SsSockets read_ss() {
  int out[2];
  // Close-on-exec keeps both pipe ends out of ss; the copy that dup2 makes at descriptor 1 does
  // not carry the flag and stays open there.
  if (pipe2(out, O_CLOEXEC) != 0) die("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>("ss"), const_cast<char*>("-tunapH"), nullptr};
  pid_t pid;
  if (posix_spawnp(&pid, "ss", &actions, nullptr, argv, environ) != 0) die("ss (install iproute2)");
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must go before the read loop, or the loop would never see end of file.
  close(out[1]);
  std::string text;
  char buf[65536];
  // Reads everything before waiting: the output can exceed what a pipe holds, and ss would then
  // block on writing while this process blocked in waitpid.
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("ss failed");

  SsSockets sockets;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + start, end - start);
    start = end + 1;
    std::vector<std::string_view> fields;
    // Splits only the first six columns: transport, state, two queue sizes, local end and peer
    // end. The process column is searched in the whole line further down.
    for (std::size_t i = 0; i < line.size() && fields.size() < 6;) {
      while (i < line.size() && line[i] == ' ') ++i;
      const std::size_t b = i;
      while (i < line.size() && line[i] != ' ') ++i;
      if (i > b) fields.push_back(line.substr(b, i - b));
    }
    if (fields.size() < 6) continue;
    const bool tcp = fields[0] == "tcp";
    if (!tcp && fields[0] != "udp") continue;
    // The states the collector keeps.
    if (tcp && fields[1] != "LISTEN" && fields[1] != "SYN-SENT" && fields[1] != "ESTAB") continue;
    std::string place = std::string(tcp ? "TCP " : "UDP ") + ss_end(fields[4]);
    if (tcp) place += " " + ss_end(fields[5]);
    Holders holders;
    // One socket can list several processes, and one process several descriptors; the set keeps
    // each pid once. Twelve characters are enough for a 32-bit pid, and strtoul stops at the comma
    // after it.
    for (std::size_t p = line.find("pid="); p != std::string_view::npos; p = line.find("pid=", p + 4)) {
      holders.insert(static_cast<std::uint32_t>(std::strtoul(std::string(line.substr(p + 4, 12)).c_str(), nullptr, 10)));
    }
    // Several sockets can share a place, for example wildcard listeners of both families on one
    // port, so their holder sets are appended rather than merged.
    sockets[place].push_back(std::move(holders));
  }
  // ss promises no order among sockets at one place; sorting lets compare_round test two reads
  // with plain equality.
  for (auto& [place, list] : sockets) std::sort(list.begin(), list.end());
  return sockets;
}

// Keeps opening and closing sockets until killed: TCP pairs on a listener
// of its own (50 held, the oldest closed), a new UDP socket each turn, and
// now and then a short-lived child holding one more.
pid_t start_churn() {
  const pid_t pid = fork();
  if (pid < 0) die("fork");
  if (pid != 0) return pid;
  // The loop below has no end of its own, so the kernel is asked to kill this process if its
  // parent dies first.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // With SIGCHLD ignored the kernel reaps the short-lived children itself, so they do not pile up
  // as zombies.
  signal(SIGCHLD, SIG_IGN);
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener, 128) != 0) {
    die("churn listener");
  }
  // The bind left the port at 0 for the kernel to choose; addr now receives the chosen one, which
  // the connects below need.
  socklen_t len = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::deque<int> pairs;
  int udp = -1;
  for (unsigned turn = 0;; ++turn) {
    const int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A loopback connect completes through the listener's backlog before accept is called, so one
    // thread can make both ends.
    if (c >= 0 && connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      pairs.push_back(c);
      const int a = accept(listener, nullptr, nullptr);
      if (a >= 0) pairs.push_back(a);
    } else if (c >= 0) {
      close(c);
    }
    while (pairs.size() > 100) {
      close(pairs.front());
      pairs.pop_front();
    }
    if (udp >= 0) close(udp);
    udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (udp >= 0) bind(udp, reinterpret_cast<sockaddr*>(&any), sizeof any);
    // The fork also copies the descriptors of the pairs, the listener and the UDP socket, so for
    // about 5 ms these have a second holder as well. This makes holders change on sockets that
    // stay open.
    if (turn % 20 == 0 && fork() == 0) {
      const int held = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      if (held >= 0) bind(held, reinterpret_cast<sockaddr*>(&any), sizeof any);
      const timespec hold{0, 5'000'000};
      nanosleep(&hold, nullptr);
      _exit(0);
    }
    const timespec pause{0, 500'000};
    nanosleep(&pause, nullptr);
  }
}

// Each compared place ends in either matched or mismatches, so those two add up to compared. The
// churn and only_collected counts lie outside that sum and do not fail a run.
struct Round {
  std::size_t compared = 0, matched = 0, churn = 0, only_collected = 0;
  std::vector<std::string> mismatches;
};

Round compare_round() {
  // The collection must stay between the two reads: equal holders on both sides are what allows a
  // place to be treated as steady while the collector ran.
  const SsSockets before = read_ss();
  auto records = monitor::collect_live_connections();
  const SsSockets after = read_ss();
  if (!records) die("collection");

  std::map<std::string, Holders> collected;
  for (const ConnectionRecord& r : *records) {
    std::string place = std::string(r.protocol == Protocol::TCP ? "TCP " : "UDP ") +
                        end_text(r.local_ip, std::to_string(r.local_port));
    if (r.protocol == Protocol::TCP) place += " " + end_text(r.remote_ip, std::to_string(r.remote_port));
    // Pids of all sockets at one place fall into one set, so which socket a pid came from is lost;
    // the comparison below therefore checks in both directions.
    collected[place].insert(r.pid);
  }

  Round round;
  std::set<std::string> places;
  for (const auto* list : {&before, &after}) {
    for (const auto& entry : *list) places.insert(entry.first);
  }
  for (const std::string& place : places) {
    const auto b = before.find(place), a = after.find(place);
    if (b == before.end() || a == after.end() || b->second != a->second) {
      ++round.churn;  // appeared, vanished or changed holders between the reads
      continue;
    }
    ++round.compared;
    const auto ours = collected.find(place);
    bool ok = ours != collected.end();
    if (ok) {
      // Every socket there is named after one of its holders (pid 0 for
      // none), and every owner named holds one of them.
      for (const Holders& h : b->second) {
        // With ss holders {10, 11} and {}, collected pids 11 and 0 pass, while 11 alone fails
        // because the unowned socket has no 0.
        const bool named = h.empty() ? ours->second.contains(0)
                                     : std::any_of(h.begin(), h.end(), [&](auto p) { return ours->second.contains(p); });
        ok = ok && named;
      }
      // The reverse check catches a surplus owner: collected pids 10 and 12 against the single set
      // {10} fail on 12.
      for (const std::uint32_t pid : ours->second) {
        ok = ok && std::any_of(b->second.begin(), b->second.end(),
                               [&](const Holders& h) { return pid == 0 ? h.empty() : h.contains(pid); });
      }
    }
    if (ok) {
      ++round.matched;
      continue;
    }
    std::string text = place + ": ss holders";
    for (const Holders& h : b->second) {
      text += " {";
      for (auto p : h) text += " " + std::to_string(p);
      text += " }";
    }
    text += "; collected";
    if (ours == collected.end()) {
      text += " nothing";
    } else {
      for (auto p : ours->second) text += " " + std::to_string(p);
    }
    round.mismatches.push_back(std::move(text));
  }
  for (const auto& [place, pids] : collected) {
    if (!places.contains(place)) ++round.only_collected;
  }
  return round;
}

}  // namespace

int rows_against_ss() {
  int status = 0;
  const pid_t churn = start_churn();
  for (const auto& [sockets, rounds] : {std::pair{1'000, 10}, std::pair{10'000, 5}}) {
    const Fixture fixture = start_fixture(sockets / 2, INADDR_LOOPBACK + 1);
    // Its holder runs all along, as a busy program's does: the owners must
    // hold whether or not a holder ran.
    set_fixture_running(fixture, true);
    std::size_t compared = 0, matched = 0, mismatched = 0;
    for (int i = 1; i <= rounds; ++i) {
      const Round r = compare_round();
      std::printf("%6d held sockets, round %2d: %6zu sockets compared, %6zu match, %3zu mismatch, %4zu churned between"
                  " the ss reads, %3zu only in the collection (lived between the reads)\n",
                  sockets, i, r.compared, r.matched, r.mismatches.size(), r.churn, r.only_collected);
      // Prints at most ten mismatches a round; the totals still count them all.
      for (std::size_t m = 0; m < r.mismatches.size() && m < 10; ++m) std::printf("  mismatch: %s\n", r.mismatches[m].c_str());
      compared += r.compared;
      matched += r.matched;
      mismatched += r.mismatches.size();
    }
    std::printf("%6d held sockets: %zu compared, %zu match, %zu mismatch\n", sockets, compared, matched, mismatched);
    if (mismatched != 0) status = 1;
    stop_fixture(fixture);
  }
  // The churn process loops until killed; waiting afterwards reaps it.
  kill(churn, SIGKILL);
  waitpid(churn, nullptr, 0);
  return status;
}

}  // namespace pelvorn::bench
