#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "monitor/collector.hpp"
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
  ASSERT_EQ(connect(mapped, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
  sockaddr_in6 own{};
  socklen_t own_len = sizeof own;
  ASSERT_EQ(getsockname(mapped, reinterpret_cast<sockaddr*>(&own), &own_len), 0);
  const std::uint16_t mapped_port = ntohs(own.sin6_port);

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

}  // namespace
}  // namespace pelvorn::monitor
