/*
 * Opens real sockets on the loopback interface, runs collect_live_connections over the live system
 * and looks for their records by id. An id joins protocol, local endpoint, remote endpoint and
 * owning pid, so finding one already proves those four parts. The first test holds the sockets in
 * its own process; the second holds one in a forked child. In both, the sockets must stay open
 * until the collection has returned.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "monitor/collector.hpp"
#include "platform/network_tables.hpp"
#include "process/process_lookup.hpp"
#include "support/loopback_sockets.hpp"

namespace pelvorn::monitor {
namespace {

TEST(LiveConnectionsLinux, FindsOwnLoopbackSocketsWithThisProcess) {
  const testing::LoopbackSockets sockets;
  // An IPv6 socket connected to the IPv4 listener through the mapped address.
  const int mapped = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(mapped, 0);
  sockaddr_in6 to{};
  to.sin6_family = AF_INET6;
  to.sin6_port = htons(sockets.listen_port());
  ASSERT_EQ(inet_pton(AF_INET6, "::ffff:127.0.0.1", &to.sin6_addr), 1);
  // The test makes no accept call for this connection: the kernel completes the handshake for a
  // listening socket, so connect can return on its own.
  ASSERT_EQ(connect(mapped, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
  sockaddr_in6 own{};
  socklen_t own_len = sizeof own;
  ASSERT_EQ(getsockname(mapped, reinterpret_cast<sockaddr*>(&own), &own_len), 0);
  // connect picked the local port, so it can be read back only after it. ntohs gives the
  // host-order number that appears in the id.
  const std::uint16_t mapped_port = ntohs(own.sin6_port);

  // mapped has to be open during this call to be listed. It is closed before the result is
  // checked, so a failed collection does not leave it open.
  const auto records = collect_live_connections();
  close(mapped);
  ASSERT_TRUE(records.has_value()) << records.error();

  const auto pid = static_cast<std::uint32_t>(getpid());
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string name = std::filesystem::path(exe).filename().string();
  const auto find = [&](const std::string& id) -> const ConnectionRecord* {
    const auto it = std::find_if(records->begin(), records->end(), [&](const auto& r) { return r.id == id; });
    return it == records->end() ? nullptr : &*it;
  };
  const std::string p = std::to_string(pid);
  const std::string listen = std::to_string(sockets.listen_port());
  const std::string client = std::to_string(sockets.client_port());
  struct Expected {
    std::string id;
    Direction direction;
  };
  // The second and third rows are the two ends of one connection with the endpoints swapped. Just
  // the listener is inbound; the accepted end counts as outbound too. A UDP socket without a peer
  // has the remote endpoint *:0.
  const Expected expected[] = {
      {"TCP-127.0.0.1:" + listen + "-0.0.0.0:0-" + p, Direction::inbound},
      {"TCP-127.0.0.1:" + client + "-127.0.0.1:" + listen + "-" + p, Direction::outbound},
      {"TCP-127.0.0.1:" + listen + "-127.0.0.1:" + client + "-" + p, Direction::outbound},
      {"TCP-::ffff:127.0.0.1:" + std::to_string(mapped_port) + "-::ffff:127.0.0.1:" + listen + "-" + p,
       Direction::outbound},
      {"UDP-127.0.0.1:" + std::to_string(sockets.udp_port()) + "-*:0-" + p, Direction::outbound},
  };
  for (const auto& e : expected) {
    const ConnectionRecord* r = find(e.id);
    ASSERT_NE(r, nullptr) << e.id;
    EXPECT_EQ(r->pid, pid);
    EXPECT_EQ(r->process_name, name);
    EXPECT_EQ(r->executable_path, exe);
    EXPECT_EQ(r->direction, e.direction) << e.id;
  }
}

// A process that started holding a socket just before the collection is
// named after its program, not "pid:N".
TEST(LiveConnectionsLinux, HolderStartedJustBeforeTheCollectionIsNamed) {
  // up carries the child's port to the parent. hold carries no data: the child lives until its
  // write end is closed.
  int up[2], hold[2];
  ASSERT_EQ(pipe2(up, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(hold, O_CLOEXEC), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // Port 0 reports that the socket could not be set up; the parent rejects it below.
    std::uint16_t port = 0;
    if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      port = ntohs(a.sin_port);
    }
    (void)!write(up[1], &port, sizeof port);
    char c;
    // The child inherited this write end as well. If it stayed open here, the read below would not
    // see end of file when the parent closes its own copy, and waitpid would hang.
    close(hold[1]);
    while (read(hold[0], &c, 1) > 0) {
    }
    // _exit skips the exit handlers and stdio buffers that fork copied from the test runner.
    _exit(0);
  }
  close(hold[0]);
  std::uint16_t port = 0;
  // Blocks until the child has written, which it does after binding, so the socket exists before
  // the collection starts.
  ASSERT_EQ(read(up[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  ASSERT_NE(port, 0);

  const auto records = collect_live_connections();
  // Ends the child's read loop; waitpid then reaps it. Both come before the assertions on the
  // records.
  close(hold[1]);
  waitpid(child, nullptr, 0);
  ASSERT_TRUE(records.has_value()) << records.error();
  const std::string id = "UDP-127.0.0.1:" + std::to_string(port) + "-*:0-" + std::to_string(child);
  const auto it = std::find_if(records->begin(), records->end(), [&](const auto& r) { return r.id == id; });
  ASSERT_NE(it, records->end()) << id;
  // The child was forked without an exec, so it runs the same program and the parent's own link
  // gives the expected path.
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(it->process_name, std::filesystem::path(exe).filename().string());
  EXPECT_EQ(it->executable_path, exe);
}

}  // namespace
}  // namespace pelvorn::monitor
