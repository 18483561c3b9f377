#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <vector>

#include "platform/linux/socket_owner_cache.hpp"

namespace pelvorn::platform::linux_sockets {
namespace {

// Processes as a table pid -> (descriptor -> socket inode) that a test
// edits between collections.
class FakeDescriptors final : public DescriptorSource {
 public:
  std::map<std::uint32_t, std::map<int, std::uint64_t>> processes;

  std::vector<SocketHolder> walk() override {
    std::vector<SocketHolder> out;
    for (const auto& [pid, fds] : processes) {
      for (const auto& [fd, inode] : fds) out.push_back({inode, pid, fd});
    }
    return out;
  }

  void recheck(std::uint32_t pid, std::span<const int> fds, std::vector<std::uint64_t>& inodes) override {
    inodes.assign(fds.size(), 0);
    const auto p = processes.find(pid);
    if (p == processes.end()) return;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      const auto d = p->second.find(fds[i]);
      if (d != p->second.end()) inodes[i] = d->second;
    }
  }
};

struct Cache {
  FakeDescriptors* fake;
  SocketOwnerCache cache;
  Cache() : Cache(std::make_unique<FakeDescriptors>()) {}
  explicit Cache(std::unique_ptr<FakeDescriptors> f) : fake(f.get()), cache(std::move(f)) {}
};

// Each case: the processes at a first collection, a change, and who must
// own which socket at the second one, which must walk all descriptors only
// when something it knew no longer holds.
struct Change {
  const char* name;
  std::map<std::uint32_t, std::map<int, std::uint64_t>> before;
  std::map<std::uint32_t, std::map<int, std::uint64_t>> after;
  std::vector<std::uint64_t> sockets_after;
  std::map<std::uint64_t, std::uint32_t> owners_after;
  bool walks_again;
};

class OwnerChanges : public ::testing::TestWithParam<Change> {};

TEST_P(OwnerChanges, NameTheHolderOfNow) {
  const Change& c = GetParam();
  Cache t;
  t.fake->processes = c.before;
  std::vector<std::uint64_t> before_sockets;
  for (const auto& [pid, fds] : c.before) {
    for (const auto& [fd, inode] : fds) before_sockets.push_back(inode);
  }
  (void)t.cache.owners(before_sockets);
  ASSERT_EQ(t.cache.walks(), 1u);

  t.fake->processes = c.after;
  const SocketOwners owners = t.cache.owners(c.sockets_after);
  for (const auto& [inode, pid] : c.owners_after) EXPECT_EQ(owners.pid_of(inode), pid) << "socket " << inode;
  EXPECT_EQ(t.cache.walks(), c.walks_again ? 2u : 1u);
  // What the cache now answers is what a fresh walk answers.
  Cache fresh;
  fresh.fake->processes = c.after;
  const SocketOwners expected = fresh.cache.owners(c.sockets_after);
  for (const std::uint64_t inode : c.sockets_after) EXPECT_EQ(owners.pid_of(inode), expected.pid_of(inode)) << inode;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OwnerChanges,
    ::testing::Values(
        Change{"nothing_changed", {{100, {{3, 11}, {4, 12}}}, {200, {{5, 21}}}}, {{100, {{3, 11}, {4, 12}}}, {200, {{5, 21}}}},
               {11, 12, 21}, {{11, 100}, {12, 100}, {21, 200}}, false},
        // The pid now belongs to another program whose descriptor 3 is some
        // other socket; the old socket lives on in a child.
        Change{"pid_reused", {{100, {{3, 11}}}}, {{100, {{3, 99}}}, {300, {{7, 11}}}}, {11, 99},
               {{11, 300}, {99, 100}}, true},
        // Handed to another process, which the sender then closed.
        Change{"socket_moved", {{100, {{3, 11}, {4, 12}}}, {200, {}}}, {{100, {{4, 12}}}, {200, {{9, 11}}}}, {11, 12},
               {{11, 200}, {12, 100}}, true},
        // The holder ended: its sockets either went with it or live on in
        // nobody readable.
        Change{"process_gone", {{100, {{3, 11}}}, {200, {{5, 21}}}}, {{200, {{5, 21}}}}, {11, 21}, {{11, 0}, {21, 200}},
               true},
        Change{"process_gone_with_its_sockets", {{100, {{3, 11}}}, {200, {{5, 21}}}}, {{200, {{5, 21}}}}, {21},
               {{21, 200}}, false},
        Change{"new_socket_in_known_process", {{100, {{3, 11}}}}, {{100, {{3, 11}, {8, 13}}}}, {11, 13},
               {{11, 100}, {13, 100}}, true},
        // Reopened on the same descriptor number: a different socket.
        Change{"descriptor_reused", {{100, {{3, 11}}}}, {{100, {{3, 14}}}, {200, {{2, 11}}}}, {11, 14},
               {{11, 200}, {14, 100}}, true}),
    [](const auto& info) { return info.param.name; });

TEST(SocketOwnerCache, UnownedSocketsCostNoWalkUntilSomethingNewAppears) {
  Cache t;
  t.fake->processes = {{100, {{3, 11}}}};
  // 50 belongs to a process this user cannot read.
  EXPECT_EQ(t.cache.owners(std::vector<std::uint64_t>{11, 50, 0}).pid_of(50), 0u);
  EXPECT_EQ(t.cache.owners(std::vector<std::uint64_t>{11, 50}).pid_of(11), 100u);
  EXPECT_EQ(t.cache.walks(), 1u);
  // A new socket makes it walk, which also finds 50 now readable.
  t.fake->processes[400] = {{1, 50}, {2, 60}};
  const auto owners = t.cache.owners(std::vector<std::uint64_t>{11, 50, 60});
  EXPECT_EQ(t.cache.walks(), 2u);
  EXPECT_EQ(owners.pid_of(50), 400u);
  EXPECT_EQ(owners.pid_of(60), 400u);
}

TEST(SocketOwnerCache, SharedSocketGoesToTheSmallestPidAndStaysWhileHeld) {
  Cache t;
  t.fake->processes = {{700, {{3, 11}}}, {100, {{9, 11}}}};
  EXPECT_EQ(t.cache.owners(std::vector<std::uint64_t>{11}).pid_of(11), 100u);
  t.fake->processes.erase(100);  // the smaller one lets go
  EXPECT_EQ(t.cache.owners(std::vector<std::uint64_t>{11}).pid_of(11), 700u);
}

TEST(SocketOwnerCache, ForgetsClosedSocketsSoAReusedInodeIsLookedUpAgain) {
  Cache t;
  t.fake->processes = {{100, {{3, 11}}}};
  (void)t.cache.owners(std::vector<std::uint64_t>{11});
  t.fake->processes = {{100, {}}};
  (void)t.cache.owners(std::vector<std::uint64_t>{});
  t.fake->processes = {{100, {}}, {200, {{3, 11}}}};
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

}  // namespace
}  // namespace pelvorn::platform::linux_sockets
