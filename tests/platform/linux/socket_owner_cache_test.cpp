#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <sstream>
#include <thread>
#include <optional>
#include <memory>
#include <vector>

#include "platform/linux/socket_owner_cache.hpp"
#include "support/pid_namespace.hpp"

namespace pelvorn::platform::linux_sockets {
namespace {

// A process of the fake machine: its start time, its descriptors (inode 0:
// a descriptor that is no socket) and how often it ran besides changing
// them.
struct Proc {
  std::uint64_t start = 0;
  std::map<int, std::uint64_t> fds;
  std::uint64_t ran = 0;
  bool readable = true;
};
using Machine = std::map<std::uint32_t, Proc>;

// Processes as a table that a test edits between collections. A process's
// processor time moves whenever its descriptors change (it had to run to
// change them) or it ran.
class FakeDescriptors final : public DescriptorSource {
 public:
  Machine machine;
  std::map<std::uint32_t, int> reads;
  std::vector<std::uint32_t> order;  // of the reads
  std::map<std::uint32_t, std::uint64_t> links;
  std::map<std::uint32_t, int> checks;  // single links looked up again

  std::vector<std::uint32_t> processes() override {
    std::vector<std::uint32_t> out;
    for (const auto& [pid, p] : machine) out.push_back(pid);
    return out;
  }

  std::optional<std::uint64_t> cpu_time(std::uint32_t pid) override {
    const auto p = machine.find(pid);
    if (p == machine.end()) return std::nullopt;
    std::uint64_t cpu = p->second.start * 1'000'003 + p->second.ran;
    for (const auto& [fd, inode] : p->second.fds) cpu = cpu * 31 + static_cast<std::uint64_t>(fd) * 7 + inode;
    return cpu;
  }

  std::optional<ProcessGlance> glance(std::uint32_t pid) override {
    const auto p = machine.find(pid);
    if (p == machine.end() || !p->second.readable) return std::nullopt;
    return ProcessGlance{p->second.start, p->second.fds.size()};
  }

  std::optional<std::uint64_t> socket_at(std::uint32_t pid, std::uint64_t start, int fd) override {
    ++checks[pid];
    const auto p = machine.find(pid);
    if (p == machine.end() || p->second.start != start) return std::nullopt;
    const auto f = p->second.fds.find(fd);
    return f == p->second.fds.end() ? 0 : f->second;
  }

  std::optional<ProcessSockets> read(std::uint32_t pid, const ProcessSockets* before, Reread again) override {
    ++reads[pid];
    order.push_back(pid);
    const auto p = machine.find(pid);
    if (p == machine.end()) return std::nullopt;
    ProcessSockets out;
    out.start_time = p->second.start;
    out.cpu_ns = *cpu_time(pid);
    out.readable = p->second.readable;
    if (!out.readable) return out;
    if (before && before->start_time != out.start_time) before = nullptr;
    for (const auto& [fd, inode] : p->second.fds) out.descriptors.push_back(fd);
    const std::vector<int> unread = unread_descriptors(out.descriptors, before, again);
    std::vector<std::uint64_t> inodes;
    for (const int fd : unread) inodes.push_back(p->second.fds.at(fd));
    out.sockets = sockets_of(out.descriptors, before, unread, inodes);
    out.links_read = unread.size();
    links[pid] += unread.size();
    return out;
  }
};

struct Cache {
  FakeDescriptors* fake;
  SocketOwnerCache cache;
  Cache() : Cache(std::make_unique<FakeDescriptors>()) {}
  explicit Cache(std::unique_ptr<FakeDescriptors> f) : fake(f.get()), cache(std::move(f)) {}
  explicit Cache(Machine m) : Cache() { fake->machine = std::move(m); }
  std::uint32_t owner(std::vector<std::uint64_t> inodes, std::uint64_t inode) {
    return cache.owners(inodes).pid_of(inode);
  }
};

std::vector<std::uint64_t> sockets_of(const Machine& m) {
  std::vector<std::uint64_t> out;
  for (const auto& [pid, p] : m) {
    for (const auto& [fd, inode] : p.fds) {
      if (inode != 0) out.push_back(inode);
    }
  }
  return out;
}

// Each case: the processes at a first collection, a change, who must own
// which socket at the second one and which processes it reads again to
// know. The answer must be the one a cache that never saw the first
// collection gives.
struct Change {
  const char* name;
  Machine before;
  Machine after;
  std::vector<std::uint64_t> sockets_after;
  std::map<std::uint64_t, std::uint32_t> owners_after;
  std::vector<std::uint32_t> read_again;
};

class OwnerChanges : public ::testing::TestWithParam<Change> {};

TEST_P(OwnerChanges, NameTheHolderOfNowWhateverWasReadBefore) {
  const Change& c = GetParam();
  Cache t(c.before);
  (void)t.cache.owners(sockets_of(c.before));
  t.fake->reads.clear();

  t.fake->machine = c.after;
  const SocketOwners owners = t.cache.owners(c.sockets_after);
  for (const auto& [inode, pid] : c.owners_after) EXPECT_EQ(owners.pid_of(inode), pid) << "socket " << inode;
  std::vector<std::uint32_t> read_again;
  for (const auto& [pid, n] : t.fake->reads) read_again.push_back(pid);
  EXPECT_EQ(read_again, c.read_again);

  Cache fresh(c.after);
  const SocketOwners expected = fresh.cache.owners(c.sockets_after);
  for (const std::uint64_t inode : c.sockets_after) EXPECT_EQ(owners.pid_of(inode), expected.pid_of(inode)) << inode;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OwnerChanges,
    ::testing::Values(
        Change{"nothing_changed", {{100, {1, {{3, 11}, {4, 12}}}}, {200, {2, {{5, 21}}}}},
               {{100, {1, {{3, 11}, {4, 12}}}}, {200, {2, {{5, 21}}}}}, {11, 12, 21},
               {{11, 100}, {12, 100}, {21, 200}}, {}},
        // A holder that ran but holds as many descriptors as it did is not
        // read again, nor is an unrelated process that ran.
        Change{"holder_ran", {{100, {1, {{3, 11}, {4, 0}}}}, {200, {2, {{5, 21}}}}, {300, {3, {}}}},
               {{100, {1, {{3, 11}, {4, 0}}, 1}}, {200, {2, {{5, 21}}}}, {300, {3, {}, 9}}}, {11, 21},
               {{11, 100}, {21, 200}}, {}},
        // It closed a file and opened another: the same count, nothing read.
        Change{"holder_swapped_a_file", {{100, {1, {{3, 11}, {4, 0}}}}}, {{100, {1, {{3, 11}, {5, 0}}}}}, {11},
               {{11, 100}}, {}},
        // It closed a socket and opened another under the same number, the
        // count unchanged: the one gone and the one new show it.
        Change{"socket_closed_and_opened_under_its_number", {{100, {1, {{3, 11}, {4, 12}}}}},
               {{100, {1, {{3, 11}, {4, 15}}}}}, {11, 15}, {{11, 100}, {15, 100}}, {100}},
        // A holder whose count moved because it opened a file: only its new
        // number is read, and it still holds what it held.
        Change{"holder_opened_a_file", {{100, {1, {{3, 11}}}}}, {{100, {1, {{3, 11}, {4, 0}}}}}, {11},
               {{11, 100}}, {100}},
        // A fork's child takes over the socket its parent closed.
        Change{"parent_closed_after_a_fork", {{100, {1, {{3, 11}, {4, 0}}}}},
               {{100, {1, {{4, 0}}}}, {300, {2, {{3, 11}, {4, 0}}}}}, {11}, {{11, 300}}, {100, 300}},
        // The same, but the parent opened a file under the number it
        // closed, keeping its count: the child, read as a new process,
        // shares the socket, and the parent's link shows it let go.
        Change{"parent_reused_the_number_after_a_fork", {{100, {1, {{3, 11}, {4, 0}}}}},
               {{100, {1, {{3, 0}, {4, 0}}}}, {300, {2, {{3, 11}, {4, 0}}}}}, {11}, {{11, 300}}, {100, 300}},
        // The pid now belongs to another program whose descriptor 3 is some
        // other socket; the old socket lives on in a child.
        Change{"pid_reused", {{100, {1, {{3, 11}}}}}, {{100, {5, {{3, 99}}}}, {300, {4, {{7, 11}}}}}, {11, 99},
               {{11, 300}, {99, 100}}, {100, 300}},
        // The holder's id is now a thread's in another process that shares
        // the socket: the thread is no process, so the other one holds it.
        Change{"pid_taken_by_a_thread", {{304, {1, {{5, 11}}}}, {305, {2, {{5, 11}}}}}, {{305, {2, {{5, 11}}, 1}}},
               {11}, {{11, 305}}, {}},
        // Handed to another process, which the sender then closed.
        Change{"socket_moved", {{100, {1, {{3, 11}, {4, 12}}}}, {200, {2, {}}}},
               {{100, {1, {{4, 12}}}}, {200, {2, {{9, 11}}}}}, {11, 12}, {{11, 200}, {12, 100}}, {100, 200}},
        // The holder ended: its sockets either went with it or live on in
        // nobody readable.
        Change{"process_gone", {{100, {1, {{3, 11}}}}, {200, {2, {{5, 21}}}}}, {{200, {2, {{5, 21}}}}}, {11, 21},
               {{11, 0}, {21, 200}}, {}},
        Change{"process_gone_with_its_sockets", {{100, {1, {{3, 11}}}}, {200, {2, {{5, 21}}}}},
               {{200, {2, {{5, 21}}}}}, {21}, {{21, 200}}, {}},
        Change{"new_socket_in_known_process", {{100, {1, {{3, 11}}}}}, {{100, {1, {{3, 11}, {8, 13}}}}}, {11, 13},
               {{11, 100}, {13, 100}}, {100}},
        // Reopened on the same descriptor number: a different socket.
        Change{"descriptor_reused", {{100, {1, {{3, 11}}}}}, {{100, {1, {{3, 14}}}}, {200, {2, {{2, 11}}}}}, {11, 14},
               {{11, 200}, {14, 100}}, {100, 200}},
        // A fork's child shares the parent's socket: the older parent keeps
        // it, even when the child's pid is the smaller one. The child is
        // read, as every new process is.
        Change{"forked_child_with_smaller_pid", {{700, {1, {{3, 11}}}}}, {{700, {1, {{3, 11}}}}, {100, {2, {{3, 11}}}}},
               {11}, {{11, 700}}, {100}},
        Change{"parent_of_shared_socket_ends", {{700, {1, {{3, 11}}}}, {100, {2, {{3, 11}}}}},
               {{100, {2, {{3, 11}}}}}, {11}, {{11, 100}}, {}}),
    [](const auto& info) { return info.param.name; });

// A socket in flight between two processes has no holder; the receiver
// ran to take it, so the collection after it is received finds it there,
// however many collections it was in flight for and though nothing else
// appeared.
TEST(SocketOwnerCache, HandedOnSocketIsFoundInItsReceiverByTheNextCollection) {
  for (const int in_flight : {1, 2, 5}) {
    Cache t(Machine{{100, {1, {{3, 11}, {4, 50}}}}, {400, {2, {{1, 60}}}}});
    const std::vector<std::uint64_t> sockets{11, 50, 60};
    EXPECT_EQ(t.owner(sockets, 50), 100u);
    t.fake->machine[100].fds.erase(4);  // sent and closed
    for (int i = 0; i < in_flight; ++i) EXPECT_EQ(t.owner(sockets, 50), 0u) << in_flight;
    t.fake->machine[400].fds[2] = 50;  // received
    EXPECT_EQ(t.owner(sockets, 50), 400u) << in_flight;
    EXPECT_EQ(t.owner(sockets, 11), 100u) << in_flight;
  }
}

// The same when the receiver closes a file as it receives, so that the
// socket takes the file's number and its count stays: the descriptors that
// were no sockets are read again while the socket is lost, on every
// collection for the first few and then less and less often.
TEST(SocketOwnerCache, HandedOnSocketIsFoundInAReceiverThatKeptItsCount) {
  for (const int in_flight : {1, 2, 3, 6, 12}) {
    Cache t(Machine{{100, {1, {{3, 11}, {4, 50}}}}, {400, {2, {{1, 60}, {2, 0}, {3, 0}}}}});
    const std::vector<std::uint64_t> sockets{11, 50, 60};
    EXPECT_EQ(t.owner(sockets, 50), 100u);
    t.fake->machine[100].fds.erase(4);  // sent and closed
    for (int i = 0; i < in_flight; ++i) EXPECT_EQ(t.owner(sockets, 50), 0u) << in_flight;
    t.fake->machine[400].fds[2] = 50;  // a file closed, the socket received under its number
    int collections = 1;
    while (t.owner(sockets, 50) != 400u && collections <= in_flight) ++collections;
    if (in_flight <= 3) {
      EXPECT_EQ(collections, 1) << in_flight;
    } else {
      EXPECT_LE(collections, in_flight) << in_flight;
    }
    EXPECT_EQ(t.owner(sockets, 50), 400u) << in_flight;
    EXPECT_EQ(t.owner(sockets, 11), 100u) << in_flight;
  }
}

// A socket no known holder explains is looked for where it most likely is:
// first the processes that appeared since the last look, then those whose
// descriptor count moved (their new numbers only); a busy holder of
// thousands of sockets whose count stayed is read only when those do not
// hold it.
TEST(SocketOwnerCache, UnknownSocketIsLookedForInNewProcessesThenInThoseWhoseCountMoved) {
  Machine m{{200, {2, {{3, 0}}}}, {400, {4, {{3, 0}}}}};
  for (int fd = 3; fd < 1003; ++fd) m[100].fds[fd] = 100'000 + static_cast<std::uint64_t>(fd);
  m[100].start = 1;
  m[100].fds[2000] = 0;  // a file
  Cache t(m);
  std::vector<std::uint64_t> sockets = sockets_of(m);
  (void)t.cache.owners(sockets);
  const auto forget_reads = [&] {
    t.fake->reads.clear();
    t.fake->order.clear();
    t.fake->links.clear();
  };
  forget_reads();

  // The holder wakes, 200 opens a file, a new process opens a socket: the
  // new process, read as every new one is, holds it.
  t.fake->machine[100].ran += 5;
  t.fake->machine[200].fds[4] = 0;
  t.fake->machine[300] = {3, {{3, 77}}};
  sockets.push_back(77);
  SocketOwners owners = t.cache.owners(sockets);
  EXPECT_EQ(owners.pid_of(77), 300u);
  EXPECT_EQ(owners.pid_of(100'003), 100u);
  EXPECT_EQ(t.fake->order, (std::vector<std::uint32_t>{300}));
  EXPECT_EQ(t.fake->links, (std::map<std::uint32_t, std::uint64_t>{{300, 1}}));

  // The holder closes its file and opens a socket under the same number:
  // no process is new, so the one whose count moved has its new number
  // read; then every process that ran since it was last read in full is
  // read in full, and no other.
  forget_reads();
  t.fake->machine[100].fds[2000] = 88;
  sockets.push_back(88);
  owners = t.cache.owners(sockets);
  EXPECT_EQ(owners.pid_of(88), 100u);
  EXPECT_EQ(owners.pid_of(77), 300u);
  EXPECT_EQ(t.fake->links, (std::map<std::uint32_t, std::uint64_t>{{100, 1001}, {200, 1 + 2}}));

  // Found in full, the socket costs nothing more.
  forget_reads();
  t.fake->machine[100].ran += 5;
  owners = t.cache.owners(sockets);
  EXPECT_EQ(owners.pid_of(88), 100u);
  EXPECT_TRUE(t.fake->reads.empty());
}

// Sockets of processes this user may not read stay unowned. Every
// collection looks for them where a socket would most likely be (new
// processes, counts that moved), and only twice among every process that
// ran: a process that ran with its count unchanged is not read for them.
TEST(SocketOwnerCache, UnreadableHoldersCostOnlyTheProcessesThatChanged) {
  Cache t(Machine{{100, {1, {{3, 11}}}}, {200, {2, {{4, 50}}, 0, false}}, {300, {3, {{4, 0}}}}});
  const std::vector<std::uint64_t> sockets{11, 50};
  EXPECT_EQ(t.owner(sockets, 50), 0u);
  t.fake->machine[300].ran = 1;
  EXPECT_EQ(t.owner(sockets, 11), 100u);  // the second full look reads 300
  t.fake->reads.clear();
  t.fake->machine[300].ran = 2;
  EXPECT_EQ(t.owner(sockets, 50), 0u);
  EXPECT_TRUE(t.fake->reads.empty());
  t.fake->machine[300].fds[5] = 61;
  EXPECT_EQ(t.owner({11, 50, 61}, 61), 300u);
  EXPECT_EQ(t.fake->reads, (std::map<std::uint32_t, int>{{300, 1}}));
  EXPECT_EQ(t.fake->links, (std::map<std::uint32_t, std::uint64_t>{{100, 1}, {300, 3}}));
}

// Thousands of sockets whose inodes differ in every bit, listed shuffled
// and some twice: each is named after its holder, and the one socket no
// readable process holds costs no reading once the first collection has
// read every process.
TEST(SocketOwnerCache, ThousandsOfSocketsWithWideInodesAreAllNamedAndTheUnfoundOneLeftAlone) {
  Machine m;
  std::uint64_t x = 0x9E3779B97F4A7C15u;
  const auto next = [&] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  std::vector<std::uint64_t> listed;
  std::map<std::uint64_t, std::uint32_t> holder;
  for (const std::uint32_t pid : {100u, 200u, 300u}) {
    m[pid] = {pid, {}};
    for (int fd = 0; fd < 1500; ++fd) {
      const std::uint64_t inode = fd % 3 == 0 ? next() : next() >> 35;  // wide and narrow ones
      if (inode == 0 || holder.contains(inode)) continue;
      m[pid].fds[fd] = inode;
      holder[inode] = pid;
      listed.push_back(inode);
    }
  }
  m[400] = {4, {{3, 0xFFFF'FFFF'0000'0001u}}, 0, false};
  listed.push_back(0xFFFF'FFFF'0000'0001u);
  for (std::size_t i = 0; i < listed.size(); i += 7) listed.push_back(listed[i]);
  for (std::size_t i = listed.size() - 1; i > 0; --i) std::swap(listed[i], listed[next() % (i + 1)]);
  listed.push_back(0);

  Cache t(std::move(m));
  for (int collection = 0; collection < 4; ++collection) {
    if (collection == 1) t.fake->reads.clear();
    const SocketOwners owners = t.cache.owners(listed);
    EXPECT_EQ(owners.size(), holder.size()) << "collection " << collection;
    for (const auto& [inode, pid] : holder) ASSERT_EQ(owners.pid_of(inode), pid) << inode;
    EXPECT_EQ(owners.pid_of(0xFFFF'FFFF'0000'0001u), 0u);
  }
  EXPECT_TRUE(t.fake->reads.empty());
}

TEST(SocketOwnerCache, ForgetsClosedSocketsSoAReusedInodeIsLookedUpAgain) {
  Cache t(Machine{{100, {1, {{3, 11}}}}});
  (void)t.cache.owners(std::vector<std::uint64_t>{11});
  t.fake->machine = {{100, {1, {}}}};
  (void)t.cache.owners(std::vector<std::uint64_t>{});
  t.fake->machine = {{100, {1, {}}}, {200, {2, {{3, 11}}}}};
  EXPECT_EQ(t.cache.owners(std::vector<std::uint64_t>{11}).pid_of(11), 200u);
}

std::uint64_t inode_of(int fd) {
  struct stat st{};
  return fstat(fd, &st) == 0 ? st.st_ino : 0;
}

// Over the real /proc: a socket this process hands to a child and closes is
// then named after the child.
TEST(SocketOwnerCache, FollowsASocketIntoAChildOverProc) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  int gate[2];
  ASSERT_EQ(pipe2(gate, O_CLOEXEC), 0);
  const std::uint64_t inode = inode_of(pair[0]);
  SocketOwnerCache cache(proc_descriptor_source());
  const auto self = static_cast<std::uint32_t>(getpid());
  EXPECT_EQ(cache.owners(std::vector<std::uint64_t>{inode}).pid_of(inode), self);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(gate[1]);
    char c;
    while (read(gate[0], &c, 1) > 0) {
    }
    _exit(0);
  }
  close(gate[0]);
  close(pair[0]);
  EXPECT_EQ(cache.owners(std::vector<std::uint64_t>{inode}).pid_of(inode), static_cast<std::uint32_t>(child));
  close(gate[1]);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(cache.owners(std::vector<std::uint64_t>{inode}).pid_of(inode), 0u);
  close(pair[1]);
}

// Live cases in a pid namespace of their own, where the test picks the pids.
// A process of the namespace is driven through a pipe: it waits for a byte,
// acts on it and answers with a number.
class Channel {
 public:
  Channel() {
    if (pipe2(down_, O_CLOEXEC) != 0 || pipe2(up_, O_CLOEXEC) != 0) std::abort();
  }
  void send(char c) const { (void)!write(down_[1], &c, 1); }
  char wait() const {
    char c = 0;
    return read(down_[0], &c, 1) == 1 ? c : 0;
  }
  void answer(long v) const { (void)!write(up_[1], &v, sizeof v); }
  long answer_of() const {
    long v = -1;
    return read(up_[0], &v, sizeof v) == sizeof v ? v : -1;
  }

 private:
  int down_[2];
  int up_[2];
};

// A message of one byte with room for one descriptor.
struct OneFdMessage {
  char byte = 0;
  iovec iov{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg{};
  OneFdMessage() {
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
  }
  OneFdMessage(const OneFdMessage&) = delete;
};

std::uint32_t owner_now(SocketOwnerCache& cache, std::vector<std::uint64_t> inodes, std::uint64_t inode) {
  return cache.owners(inodes).pid_of(inode);
}

std::string run_or_skip(const std::function<std::string()>& body) {
  auto text = testing::run_in_pid_namespace(body);
  return text ? *text : "skip";
}

// Two processes share a socket at one descriptor number, as a fork leaves
// it; the older ends, and a thread of the survivor is given its pid. The
// thread's /proc/PID/fd is the survivor's, but the thread is no process:
// the owner is the survivor.
TEST(SocketOwnerCacheLive, ThreadGivenTheOldHoldersPidIsNotTakenForIt) {
  const std::string text = run_or_skip([] {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return std::string("socketpair");
    const std::uint64_t inode = inode_of(pair[0]);
    Channel to_a, to_b;
    const pid_t a = fork();
    if (a == 0) {
      const pid_t b = fork();
      if (b == 0) {
        while (const char c = to_b.wait()) {
          if (c != 't') break;
          std::thread([&] {
            to_b.answer(static_cast<long>(gettid()));
            to_b.wait();
          }).detach();
        }
        _exit(0);
      }
      to_a.answer(b);
      to_a.wait();
      _exit(0);
    }
    close(pair[0]);
    const long b = to_a.answer_of();
    SocketOwnerCache cache(proc_descriptor_source());
    std::ostringstream out;
    out << "first=" << owner_now(cache, {inode}, inode) << " a=" << a << " b=" << b;
    to_a.send('x');
    waitpid(a, nullptr, 0);
    testing::set_next_pid(a);
    to_b.send('t');
    out << " tid=" << to_b.answer_of() << " then=" << owner_now(cache, {inode}, inode);
    return out.str();
  });
  if (text == "skip") GTEST_SKIP() << "no pid namespace for this user";
  long first = 0, a = 0, b = 0, tid = 0, then = 0;
  ASSERT_EQ(std::sscanf(text.c_str(), "first=%ld a=%ld b=%ld tid=%ld then=%ld", &first, &a, &b, &tid, &then), 5)
      << text;
  if (tid != a) GTEST_SKIP() << "the thread did not get the old pid: " << text;
  EXPECT_EQ(first, a) << text;
  EXPECT_EQ(then, b) << text;
}

// A socket sent by SCM_RIGHTS and closed by its sender is in flight, owned
// by nobody, for three collections; once the receiver takes it, the next
// collection names the receiver, though no other socket appeared.
TEST(SocketOwnerCacheLive, SocketHandedOnIsNamedAfterItsReceiver) {
  const std::string text = run_or_skip([] {
    const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int chan[2];
    if (sock < 0 || socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, chan) != 0) return std::string("socket");
    const std::uint64_t inode = inode_of(sock);
    Channel to_s, to_r;
    const pid_t sender = fork();
    if (sender == 0) {
      to_s.wait();
      OneFdMessage m;
      msghdr& msg = m.msg;
      cmsghdr* c = CMSG_FIRSTHDR(&msg);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int));
      std::memcpy(CMSG_DATA(c), &sock, sizeof(int));
      const bool sent = sendmsg(chan[0], &msg, 0) == 1;
      close(sock);
      to_s.answer(sent ? 1 : 0);
      to_s.wait();
      _exit(0);
    }
    const pid_t receiver = fork();
    if (receiver == 0) {
      close(sock);
      to_r.answer(1);  // it holds no copy of its own from the fork any more
      to_r.wait();
      OneFdMessage m;
      to_r.answer(recvmsg(chan[1], &m.msg, 0) == 1 ? 1 : 0);
      to_r.wait();
      _exit(0);
    }
    close(sock);
    close(chan[0]);
    close(chan[1]);
    to_r.answer_of();
    SocketOwnerCache cache(proc_descriptor_source());
    std::ostringstream out;
    out << "s=" << sender << " r=" << receiver << " before=" << owner_now(cache, {inode}, inode);
    to_s.send('s');
    out << " sent=" << to_s.answer_of() << " flight=" << owner_now(cache, {inode}, inode);
    for (int i = 0; i < 2; ++i) out << "," << owner_now(cache, {inode}, inode);
    to_r.send('r');
    out << " got=" << to_r.answer_of() << " after=" << owner_now(cache, {inode}, inode);
    out << " later=" << owner_now(cache, {inode}, inode);
    return out.str();
  });
  if (text == "skip") GTEST_SKIP() << "no pid namespace for this user";
  long s = 0, r = 0, before = 0, sent = 0, flight[3] = {}, got = 0, after = 0, later = 0;
  ASSERT_EQ(std::sscanf(text.c_str(), "s=%ld r=%ld before=%ld sent=%ld flight=%ld,%ld,%ld got=%ld after=%ld later=%ld",
                        &s, &r, &before, &sent, &flight[0], &flight[1], &flight[2], &got, &after, &later),
            10)
      << text;
  ASSERT_EQ(sent, 1) << text;
  ASSERT_EQ(got, 1) << text;
  EXPECT_EQ(before, s) << text;
  for (const long owner : flight) EXPECT_EQ(owner, 0) << text;
  EXPECT_EQ(after, r) << text;
  EXPECT_EQ(later, r) << text;
}

// A holder forks a child that gets a smaller pid. The parent is the older
// of the two and stays the owner: when only it was read, after a socket
// elsewhere made the cache read the child too, and for a cache that reads
// both at once.
TEST(SocketOwnerCacheLive, SharedSocketStaysWithTheOlderHolderWhateverWasRead) {
  const std::string text = run_or_skip([] {
    const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return std::string("socket");
    const std::uint64_t inode = inode_of(sock);
    Channel to_p;
    testing::set_next_pid(200);
    const pid_t parent = fork();
    if (parent == 0) {
      to_p.wait();
      // Start times are counted in clock ticks: the child starts a few ticks
      // after its parent, so that the parent is the older of the two.
      usleep(30'000);
      testing::set_next_pid(20);
      const pid_t child = fork();
      if (child == 0) {
        pause();
        _exit(0);
      }
      to_p.answer(child);
      to_p.wait();
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
      _exit(0);
    }
    close(sock);
    SocketOwnerCache cache(proc_descriptor_source());
    std::ostringstream out;
    out << "p=" << parent << " alone=" << owner_now(cache, {inode}, inode);
    to_p.send('f');
    out << " c=" << to_p.answer_of() << " confirmed=" << owner_now(cache, {inode}, inode);
    const int other = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    out << " searched=" << owner_now(cache, {inode, inode_of(other)}, inode);
    SocketOwnerCache fresh(proc_descriptor_source());
    out << " fresh=" << owner_now(fresh, {inode}, inode);
    to_p.send('q');
    waitpid(parent, nullptr, 0);
    return out.str();
  });
  if (text == "skip") GTEST_SKIP() << "no pid namespace for this user";
  long p = 0, alone = 0, c = 0, confirmed = 0, searched = 0, fresh = 0;
  ASSERT_EQ(std::sscanf(text.c_str(), "p=%ld alone=%ld c=%ld confirmed=%ld searched=%ld fresh=%ld", &p, &alone, &c,
                        &confirmed, &searched, &fresh),
            6)
      << text;
  ASSERT_LT(c, p) << "the child did not get the smaller pid: " << text;
  EXPECT_EQ(alone, p) << text;
  EXPECT_EQ(confirmed, p) << text;
  EXPECT_EQ(searched, p) << text;
  EXPECT_EQ(fresh, p) << text;
}

// A TCP socket listening on a port of the loopback address of its own.
struct Listener {
  int fd = -1;
  int port = 0;
  std::uint64_t inode = 0;
};

Listener listen_on_loopback() {
  Listener l;
  l.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (l.fd < 0 || bind(l.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(l.fd, 1) != 0 ||
      getsockname(l.fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    return {};
  }
  l.port = ntohs(a.sin_port);
  l.inode = inode_of(l.fd);
  return l;
}

// The pids `ss -tlnp` names as the holders of the socket listening on
// port, in order, separated by "+"; "none" for none, "no-ss" without ss.
std::string ss_holders(int port) {
  FILE* ss = popen("ss -tlnpH 2>/dev/null", "r");
  if (!ss) return "no-ss";
  std::string out, line;
  char buf[512];
  bool any_line = false;
  while (std::fgets(buf, sizeof buf, ss)) {
    line = buf;
    any_line = true;
    if (line.find(":" + std::to_string(port) + " ") == std::string::npos) continue;
    for (std::size_t at = 0; (at = line.find("pid=", at)) != std::string::npos; at += 4) {
      if (!out.empty()) out += "+";
      out += std::to_string(std::atol(line.c_str() + at + 4));
    }
  }
  const int status = pclose(ss);
  if (!any_line && status != 0) return "no-ss";
  return out.empty() ? "none" : out;
}

// A live run's text: "name=number" words, and one "owner/holders" word
// per collection (the cache's owner, the pids ss names).
struct LiveRun {
  std::map<std::string, long> values;
  std::vector<std::pair<long, std::string>> collections;
};

LiveRun parse_live_run(const std::string& text) {
  LiveRun run;
  std::istringstream in(text);
  for (std::string word; in >> word;) {
    if (const auto eq = word.find('='); eq != std::string::npos) {
      run.values[word.substr(0, eq)] = std::atol(word.c_str() + eq + 1);
    } else if (const auto slash = word.find('/'); slash != std::string::npos) {
      run.collections.emplace_back(std::atol(word.c_str()), word.substr(slash + 1));
    }
  }
  return run;
}

// A holder forks a worker, closes its copy of the socket and opens a file
// that gets the same descriptor number, as a daemon that forks a worker
// for each connection does. The owner is then the worker, as ss names it,
// in every collection: while the holder's count stays and after it moved.
TEST(SocketOwnerCacheLive, SocketLeftToAForkedWorkerIsTheWorkersThoughTheNumberWasReused) {
  const std::string text = run_or_skip([] {
    const Listener l = listen_on_loopback();
    if (l.fd < 0) return std::string("socket");
    Channel to_p;
    const pid_t parent = fork();
    if (parent == 0) {
      to_p.wait();
      const pid_t worker = fork();
      if (worker == 0) {
        pause();
        _exit(0);
      }
      to_p.answer(worker);
      to_p.wait();
      // Let go of the socket; the file takes its number.
      close(l.fd);
      const int file = open("/dev/null", O_RDONLY);
      to_p.answer(file == l.fd ? 1 : 0);
      to_p.wait();
      (void)!open("/dev/null", O_RDONLY);  // its count moves
      to_p.answer(1);
      to_p.wait();
      kill(worker, SIGKILL);
      waitpid(worker, nullptr, 0);
      _exit(0);
    }
    close(l.fd);
    SocketOwnerCache cache(proc_descriptor_source());
    std::ostringstream out;
    const auto collect = [&] { out << owner_now(cache, {l.inode}, l.inode) << "/" << ss_holders(l.port) << " "; };
    out << "p=" << parent << " ";
    collect();
    to_p.send('f');
    out << "w=" << to_p.answer_of() << " ";
    collect();
    to_p.send('c');
    out << "same_number=" << to_p.answer_of() << " ";
    for (int i = 0; i < 3; ++i) collect();
    to_p.send('o');
    to_p.answer_of();
    for (int i = 0; i < 3; ++i) collect();
    to_p.send('q');
    waitpid(parent, nullptr, 0);
    return out.str();
  });
  if (text == "skip") GTEST_SKIP() << "no pid namespace for this user";
  if (text.find("no-ss") != std::string::npos) GTEST_SKIP() << "no ss: " << text;
  LiveRun run = parse_live_run(text);
  const auto& collections = run.collections;
  const long p = run.values["p"], w = run.values["w"], same = run.values["same_number"];
  ASSERT_EQ(collections.size(), 8u) << text;
  ASSERT_EQ(same, 1) << "the file did not get the socket's number: " << text;
  EXPECT_EQ(collections[0].first, p) << text;
  EXPECT_EQ(collections[1].first, p) << "the parent is the older of the two holders: " << text;
  for (std::size_t i = 2; i < collections.size(); ++i) {
    EXPECT_EQ(collections[i].second, std::to_string(w)) << "ss, collection " << i << ": " << text;
    EXPECT_EQ(collections[i].first, w) << "collection " << i << ": " << text;
  }
}

// A socket sent by SCM_RIGHTS is in flight for two collections; the
// receiver closes a file as it takes it, so the socket gets the file's
// number and the receiver's count stays. The next collection names the
// receiver, as ss does.
TEST(SocketOwnerCacheLive, SocketHandedOnIsTheReceiversThoughItsCountStayed) {
  const std::string text = run_or_skip([] {
    const Listener l = listen_on_loopback();
    int chan[2];
    if (l.fd < 0 || socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, chan) != 0) return std::string("socket");
    Channel to_s, to_r;
    const pid_t sender = fork();
    if (sender == 0) {
      to_s.wait();
      OneFdMessage m;
      cmsghdr* c = CMSG_FIRSTHDR(&m.msg);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int));
      std::memcpy(CMSG_DATA(c), &l.fd, sizeof(int));
      const bool sent = sendmsg(chan[0], &m.msg, 0) == 1;
      close(l.fd);
      to_s.answer(sent ? 1 : 0);
      to_s.wait();
      _exit(0);
    }
    const pid_t receiver = fork();
    if (receiver == 0) {
      close(l.fd);
      const int file = open("/dev/null", O_RDONLY | O_CLOEXEC);
      to_r.answer(1);
      to_r.wait();
      close(file);
      OneFdMessage m;
      const bool got = recvmsg(chan[1], &m.msg, 0) == 1;
      int fd = -1;
      if (got) std::memcpy(&fd, CMSG_DATA(CMSG_FIRSTHDR(&m.msg)), sizeof fd);
      to_r.answer(got && fd == file ? 1 : 0);
      to_r.wait();
      _exit(0);
    }
    close(l.fd);
    close(chan[0]);
    close(chan[1]);
    to_r.answer_of();
    SocketOwnerCache cache(proc_descriptor_source());
    std::ostringstream out;
    const auto collect = [&] { out << owner_now(cache, {l.inode}, l.inode) << "/" << ss_holders(l.port) << " "; };
    out << "s=" << sender << " r=" << receiver << " ";
    collect();
    to_s.send('s');
    out << "sent=" << to_s.answer_of() << " ";
    for (int i = 0; i < 2; ++i) collect();
    to_r.send('r');
    out << "same_number=" << to_r.answer_of() << " ";
    for (int i = 0; i < 3; ++i) collect();
    to_r.send('q');
    to_s.send('q');
    waitpid(sender, nullptr, 0);
    waitpid(receiver, nullptr, 0);
    return out.str();
  });
  if (text == "skip") GTEST_SKIP() << "no pid namespace for this user";
  if (text.find("no-ss") != std::string::npos) GTEST_SKIP() << "no ss: " << text;
  LiveRun run = parse_live_run(text);
  const auto& collections = run.collections;
  const long s = run.values["s"], r = run.values["r"], sent = run.values["sent"], same = run.values["same_number"];
  ASSERT_EQ(collections.size(), 6u) << text;
  ASSERT_EQ(sent, 1) << text;
  ASSERT_EQ(same, 1) << "the socket did not get the file's number: " << text;
  EXPECT_EQ(collections[0].first, s) << text;
  for (std::size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(collections[i].first, 0) << "in flight: " << text;
    EXPECT_EQ(collections[i].second, "none") << "in flight: " << text;
  }
  for (std::size_t i = 3; i < collections.size(); ++i) {
    EXPECT_EQ(collections[i].second, std::to_string(r)) << "ss, collection " << i << ": " << text;
    EXPECT_EQ(collections[i].first, r) << "collection " << i << ": " << text;
  }
}

}  // namespace
}  // namespace pelvorn::platform::linux_sockets
