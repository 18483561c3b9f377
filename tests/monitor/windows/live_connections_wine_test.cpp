/*
 * Binds a TCP listener and a UDP socket to loopback ports chosen by the system, then checks how
 * collect_live_connections reports them on Windows. The fixture starts Winsock before each test
 * and closes the sockets and Winsock after it. The test leaves its sockets in the fixture's
 * members, so they are released even when an assertion ends it early.
 */
#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>

#include "monitor/collector.hpp"

namespace pelvorn::monitor {
namespace {

// Owning pids are not trusted here (wine reports 0 for every row), so the
// endpoints are matched on their ports.
class LiveConnectionsWindows : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa_), 0); }
  void TearDown() override {
    // INVALID_SOCKET marks a socket that was not opened. The sockets are closed before WSACleanup,
    // after which Winsock calls would fail.
    for (SOCKET s : {tcp_, udp_}) {
      if (s != INVALID_SOCKET) closesocket(s);
    }
    WSACleanup();
  }
  // The port in the zeroed address is 0, so bind picks a free one and getsockname reads it back.
  // The checks are EXPECT because ASSERT cannot be used in a function that returns a value.
  std::uint16_t bind_loopback(SOCKET s) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
    int n = sizeof a;
    EXPECT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&a), &n), 0);
    return ntohs(a.sin_port);
  }
  WSADATA wsa_{};
  SOCKET tcp_ = INVALID_SOCKET;
  SOCKET udp_ = INVALID_SOCKET;
};

TEST_F(LiveConnectionsWindows, FindsOwnListenerAndUdpSocketByPort) {
  tcp_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  udp_ = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  ASSERT_NE(tcp_, INVALID_SOCKET);
  ASSERT_NE(udp_, INVALID_SOCKET);
  const std::uint16_t tcp_port = bind_loopback(tcp_);
  ASSERT_EQ(listen(tcp_, 4), 0);
  const std::uint16_t udp_port = bind_loopback(udp_);

  const auto records = collect_live_connections();
  ASSERT_TRUE(records.has_value()) << records.error();
  // The protocol is compared as well, since TCP and UDP number their ports separately and may both
  // use the same one.
  const auto listener = std::find_if(records->begin(), records->end(), [&](const ConnectionRecord& r) {
    return r.protocol == Protocol::TCP && r.local_port == tcp_port;
  });
  ASSERT_NE(listener, records->end());
  EXPECT_EQ(listener->local_ip, "127.0.0.1");
  EXPECT_EQ(listener->remote_ip, "0.0.0.0");
  EXPECT_EQ(listener->remote_port, 0);
  EXPECT_EQ(listener->direction, Direction::inbound);
  // Built from the record's own pid, so this checks how the id is composed and not who owns the
  // socket.
  EXPECT_EQ(listener->id, "TCP-127.0.0.1:" + std::to_string(tcp_port) + "-0.0.0.0:0-" + std::to_string(listener->pid));

  const auto udp = std::find_if(records->begin(), records->end(), [&](const ConnectionRecord& r) {
    return r.protocol == Protocol::UDP && r.local_port == udp_port;
  });
  ASSERT_NE(udp, records->end());
  EXPECT_EQ(udp->local_ip, "127.0.0.1");
  EXPECT_EQ(udp->remote_ip, "*");
  EXPECT_EQ(udp->direction, Direction::outbound);
}

}  // namespace
}  // namespace pelvorn::monitor
