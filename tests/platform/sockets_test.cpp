/*
 * Runs the TCP stream and the UDP route probe over the loopback interface, with a small test
 * server that holds a canned reply and records the requests it receives.
 */
#include "platform/sockets.hpp"

#include <gtest/gtest.h>

#include "support/loopback_server.hpp"

namespace pelvorn::platform {
namespace {

using namespace std::chrono_literals;
using pelvorn::testing::LoopbackServer;

TEST(TcpStream, WritesRequestAndReadsReplyToEndOfStream) {
  LoopbackServer server({"HTTP/1.0 200 OK\r\n\r\nhello"});
  auto stream = TcpStream::connect_ipv4("127.0.0.1", server.port(), 4s, 4s);
  ASSERT_TRUE(stream) << stream.error();
  ASSERT_TRUE(stream->write_all("GET / HTTP/1.0\r\n\r\n"));
  std::string reply;
  // Smaller than the 24-byte reply, so at least four reads are needed to collect it, and the loop
  // must go on until a read returns 0, the end of the stream.
  char buf[7];
  for (;;) {
    auto n = stream->read_some(buf, sizeof buf);
    ASSERT_TRUE(n) << n.error();
    if (*n == 0) break;
    reply.append(buf, *n);
  }
  EXPECT_EQ(reply, "HTTP/1.0 200 OK\r\n\r\nhello");
  EXPECT_EQ(server.requests(), std::vector<std::string>{"GET / HTTP/1.0\r\n\r\n"});
}

TEST(TcpStream, RefusedConnectionAndHostWithoutIpv4AreErrors) {
  EXPECT_FALSE(TcpStream::connect_ipv4("127.0.0.1", LoopbackServer::unused_port(), 4s, 4s));
  // An IPv6-only answer has no IPv4 address to use.
  EXPECT_FALSE(TcpStream::connect_ipv4("::1", 80, 4s, 4s));
}

TEST(UdpRouteProbe, LoopbackRouteGivesLoopbackAddress) {
  EXPECT_EQ(udp_route_local_address("127.0.0.1", 80, 250ms), "127.0.0.1");
  // Text that is not an address must yield no value at all.
  EXPECT_FALSE(udp_route_local_address("not an address", 80, 250ms));
}

}  // namespace
}  // namespace pelvorn::platform
