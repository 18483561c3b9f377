/*
 * Tests how Linux's two lists of sockets, the text of /proc/net and the sock_diag dumps over
 * netlink, are read into Socket records, and how a socket is traced to the process holding it.
 * Fixed text lines and a hand-built netlink batch pin the parsing alone. The live tests open
 * loopback sockets in this process, dump both sources, filter out foreign rows and compare the
 * rest, then look up the owners by inode. The last test decodes the raw tables of
 * open_network_tables and seeks this process's rows there.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "platform/linux/socket_diag.hpp"
#include "platform/network_tables.hpp"
#include "support/loopback_sockets.hpp"

namespace pelvorn::platform {
// GoogleTest finds PrintTo by argument-dependent lookup, so it must stand in the namespace of
// AddressFamily; in the unnamed namespace below it would not be found.
void PrintTo(AddressFamily f, std::ostream* os) { *os << (f == AddressFamily::ipv4 ? "IPv4" : "IPv6"); }
}  // namespace pelvorn::platform

namespace pelvorn::platform::linux_sockets {
namespace {

IpAddress loopback(AddressFamily f) {
  IpAddress a;
  a.family = f;
  if (f == AddressFamily::ipv4) {
    a.bytes = {127, 0, 0, 1};
  } else {
    a.bytes[15] = 1;
  }
  return a;
}

TEST(ProcNetLine, ReadsAddressesPortsStateAndInode) {
  if constexpr (std::endian::native != std::endian::little) GTEST_SKIP() << "fixtures are little-endian";
  const auto v4 = parse_proc_net_line(
      "   3: 0100007F:1F90 2200A8C0:01BB 01 00000000:00000000 02:0000057D 00000000  1000        0 40517 "
      "1 0000000000000000 20 4 30 10 -1",
      AddressFamily::ipv4);
  ASSERT_TRUE(v4.has_value());
  EXPECT_EQ(v4->state, 1);
  EXPECT_EQ(v4->local, loopback(AddressFamily::ipv4));
  EXPECT_EQ(v4->local_port, 8080);
  EXPECT_EQ(v4->remote.bytes[0], 192);
  EXPECT_EQ(v4->remote.bytes[3], 34);
  EXPECT_EQ(v4->remote_port, 443);
  EXPECT_EQ(v4->inode, 40517u);

  const auto v6 = parse_proc_net_line(
      "   0: 00000000000000000000000001000000:0277 0000000000000000FFFF00000900000A:0035 0A 00000000:00000000 "
      "00:00000000 00000000     0        0 17 1 0000000000000000 100 0 0 10 0",
      AddressFamily::ipv6);
  ASSERT_TRUE(v6.has_value());
  EXPECT_EQ(v6->state, 10);
  EXPECT_EQ(v6->local, loopback(AddressFamily::ipv6));
  EXPECT_EQ(v6->local_port, 631);
  const std::array<std::uint8_t, 16> mapped = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 10, 0, 0, 9};
  EXPECT_EQ(v6->remote.bytes, mapped);
  EXPECT_EQ(v6->remote_port, 53);

  // Refused are an empty line, the table's heading, a line that ends before its inode, and one
  // whose local address has no colon before the port.
  for (const char* bad : {"", "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid",
                          "   3: 0100007F:1F90 2200A8C0:01BB 01 00000000:00000000 02:0000057D 00000000  1000 0",
                          "   3: 0100007F1F90 2200A8C0:01BB 01 0:0 0:0 0 0 0 1"}) {
    EXPECT_FALSE(parse_proc_net_line(bad, AddressFamily::ipv4).has_value()) << bad;
  }
}

// Both kernel sources list this process's loopback sockets alike, and the
// owner walk finds this process holding them.
class KernelSocketLists : public ::testing::TestWithParam<AddressFamily> {};

TEST_P(KernelSocketLists, AgreeOnOwnSocketsAndTheirOwner) {
  const AddressFamily family = GetParam();
  const testing::LoopbackSockets sockets(family == AddressFamily::ipv6);
  // Other processes may hold loopback sockets on the same local ports
  // (TIME_WAIT ends of earlier connections, connections to other peers):
  // ours are the live ones whose both ends are among our ports.
  const auto ours = [&](std::vector<Socket> all, std::initializer_list<std::uint16_t> ports) {
    const auto mine = [&](std::uint16_t port) { return std::find(ports.begin(), ports.end(), port) != ports.end(); };
    // A remote port of 0 means no peer, as for the listener, and passes; a connection passes only
    // if its peer's port is ours too.
    std::erase_if(all, [&](const Socket& s) {
      return s.inode == 0 || s.local != loopback(family) || !mine(s.local_port) ||
             (s.remote_port != 0 && !mine(s.remote_port));
    });
    // The sources may list sockets in different orders, and vectors compare by position; sorting
    // by inode lines them up.
    std::sort(all.begin(), all.end(), [](const Socket& a, const Socket& b) { return a.inode < b.inode; });
    return all;
  };
  // A socket that is bound but neither listens nor connects is in no
  // table: /proc/net does not list it, and the dumps must not either.
  const int bound = socket(family == AddressFamily::ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(bound, 0);
  sockaddr_storage address{};
  socklen_t length;
  if (family == AddressFamily::ipv6) {
    auto& a = reinterpret_cast<sockaddr_in6&>(address);
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    length = sizeof a;
  } else {
    auto& a = reinterpret_cast<sockaddr_in&>(address);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof a;
  }
  // The zeroed address asks for port 0, so the kernel picks a free one, which getsockname then
  // writes back into address.
  ASSERT_EQ(bind(bound, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(getsockname(bound, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::uint16_t bound_port = ntohs(family == AddressFamily::ipv6
                                             ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                                             : reinterpret_cast<sockaddr_in&>(address).sin_port);
  // bound_port is included so that the filter would let the idle socket through: a source that
  // listed it would give four rows where three are asserted below.
  const std::initializer_list<std::uint16_t> tcp_ports = {sockets.listen_port(), sockets.client_port(), bound_port};
  const auto diag_tcp = dump_sock_diag(Transport::tcp, family);
  const auto text_tcp = dump_proc_net(Transport::tcp, family);
  ASSERT_TRUE(diag_tcp.has_value()) << diag_tcp.error();
  ASSERT_TRUE(text_tcp.has_value()) << text_tcp.error();
  const auto tcp = ours(*diag_tcp, tcp_ports);
  ASSERT_EQ(tcp.size(), 3u);  // listener, client, accepted end
  EXPECT_EQ(tcp, ours(*text_tcp, tcp_ports));
  const auto both = dump_tcp_sock_diag();
  ASSERT_TRUE(both.has_value()) << both.error();
  EXPECT_EQ(tcp, ours(family == AddressFamily::ipv4 ? both->v4 : both->v6, tcp_ports));
  EXPECT_EQ(std::count_if(tcp.begin(), tcp.end(), [](const Socket& s) { return s.state == 10; }), 1);
  EXPECT_EQ(std::count_if(tcp.begin(), tcp.end(), [](const Socket& s) { return s.state == 1; }), 2);
  close(bound);

  const auto diag_udp = dump_sock_diag(Transport::udp, family);
  const auto text_udp = dump_proc_net(Transport::udp, family);
  ASSERT_TRUE(diag_udp.has_value()) << diag_udp.error();
  ASSERT_TRUE(text_udp.has_value()) << text_udp.error();
  const auto udp = ours(*diag_udp, {sockets.udp_port()});
  ASSERT_EQ(udp.size(), 1u);
  EXPECT_EQ(udp, ours(*text_udp, {sockets.udp_port()}));

  // The client and the accepted end both live in this process, so one walk over four inodes must
  // give its own pid for all of them.
  std::vector<std::uint64_t> inodes{udp[0].inode};
  for (const Socket& s : tcp) inodes.push_back(s.inode);
  const auto owners = socket_owners(inodes);
  for (const Socket& s : tcp) EXPECT_EQ(owners.pid_of(s.inode), static_cast<std::uint32_t>(getpid()));
  EXPECT_EQ(owners.pid_of(udp[0].inode), static_cast<std::uint32_t>(getpid()));
}

// One received batch: a socket of each family, one of another family and
// one cut short, then the end of the dump.
TEST(DiagBatch, SocketsGoToTheirFamiliesAndOddMessagesCountForNothing) {
  // Elements of nlmsghdr rather than char give the buffer the alignment netlink headers need; 64
  // of them are 1024 bytes, more than the messages below take.
  std::vector<nlmsghdr> storage(64);
  char* const base = reinterpret_cast<char*>(storage.data());
  std::size_t used = 0;
  const auto add = [&](std::uint16_t type, const void* body, std::size_t size) {
    nlmsghdr h{};
    h.nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(size));
    h.nlmsg_type = type;
    std::memcpy(base + used, &h, sizeof h);
    std::memcpy(base + used + NLMSG_HDRLEN, body, size);
    // nlmsg_len holds the unpadded length while the next message starts at the padded one: a body
    // of 71 bytes gives a length of 87 and a step of 88.
    used += NLMSG_SPACE(size);
  };
  // The bodies differ only in family, state and inode, with the same addresses and ports, so
  // nothing but idiag_family tells where a socket belongs. Ports and addresses are in network
  // order, the inode in host order.
  const auto socket_of = [](std::uint8_t family, std::uint8_t state, std::uint32_t inode) {
    inet_diag_msg m{};
    m.idiag_family = family;
    m.idiag_state = state;
    m.id.idiag_sport = htons(443);
    m.id.idiag_dport = htons(50000);
    m.id.idiag_src[0] = htonl(0x7F000001);
    m.id.idiag_dst[3] = htonl(1);
    m.idiag_inode = inode;
    return m;
  };
  const inet_diag_msg v4 = socket_of(AF_INET, 1, 11), v6 = socket_of(AF_INET6, 10, 12), other = socket_of(AF_UNIX, 1, 13);
  add(SOCK_DIAG_BY_FAMILY, &v4, sizeof v4);
  add(SOCK_DIAG_BY_FAMILY, &other, sizeof other);
  add(SOCK_DIAG_BY_FAMILY, &v6, sizeof v6);
  add(SOCK_DIAG_BY_FAMILY, &v4, sizeof v4 - 1);
  const int done = 0;
  add(NLMSG_DONE, &done, sizeof done);
  add(SOCK_DIAG_BY_FAMILY, &v4, sizeof v4);  // after the end: not read

  const auto sockets = sockets_from_diag_messages({base, used});
  // The v4 socket was added whole, one byte short and after NLMSG_DONE; a single entry shows that
  // only the first counted. The AF_UNIX one is in neither list.
  ASSERT_EQ(sockets.v4.size(), 1u);
  ASSERT_EQ(sockets.v6.size(), 1u);
  EXPECT_EQ(sockets.v4[0].inode, 11u);
  EXPECT_EQ(sockets.v4[0].local_port, 443);
  EXPECT_EQ(sockets.v4[0].remote_port, 50000);
  EXPECT_EQ(sockets.v4[0].local.family, AddressFamily::ipv4);
  EXPECT_EQ(sockets.v6[0].inode, 12u);
  EXPECT_EQ(sockets.v6[0].state, 10);
  EXPECT_EQ(sockets.v6[0].local.family, AddressFamily::ipv6);
}

// The pairs are inode and pid, unsorted and repeated: 7 comes with 300, 41 and 500 and must give
// 41. An inode nobody holds gives 0, as does inode 0.
TEST(SocketOwners, SmallestPidPerInode) {
  const SocketOwners owners({{7, 300}, {9, 12}, {7, 41}, {7, 500}, {3, 1}});
  EXPECT_EQ(owners.size(), 3u);
  EXPECT_EQ(owners.pid_of(7), 41u);
  EXPECT_EQ(owners.pid_of(9), 12u);
  EXPECT_EQ(owners.pid_of(3), 1u);
  EXPECT_EQ(owners.pid_of(8), 0u);
  EXPECT_EQ(owners.pid_of(0), 0u);
}

INSTANTIATE_TEST_SUITE_P(Families, KernelSocketLists, ::testing::Values(AddressFamily::ipv4, AddressFamily::ipv6),
                         [](const auto& info) { return info.param == AddressFamily::ipv4 ? "ipv4" : "ipv6"; });

TEST(SystemNetworkTables, GiveOwnSocketsInTheIpHelperLayout) {
  const testing::LoopbackSockets sockets;
  const auto tables = open_network_tables();
  const auto tcp = tables->read_tcp_table(AddressFamily::ipv4);
  ASSERT_TRUE(tcp.has_value()) << tcp.error();
  const auto pid = static_cast<std::uint32_t>(getpid());
  const auto rows = decode_tcp_rows(AddressFamily::ipv4, *tcp);
  // The remote port is needed too: the listener and the accepted end share a local port, and only
  // the listener has remote port 0. No match gives rows.end(), so each result is asserted before
  // it is dereferenced.
  const auto find = [&](std::uint16_t local, std::uint16_t remote) {
    return std::find_if(rows.begin(), rows.end(), [&](const TcpRow& r) {
      return r.local == loopback(AddressFamily::ipv4) && r.local_port == local && r.remote_port == remote;
    });
  };
  const auto listener = find(sockets.listen_port(), 0);
  ASSERT_NE(listener, rows.end());
  EXPECT_EQ(listener->state, tcp_state::listen);
  EXPECT_EQ(listener->pid, pid);
  const auto client = find(sockets.client_port(), sockets.listen_port());
  ASSERT_NE(client, rows.end());
  EXPECT_EQ(client->state, tcp_state::established);
  EXPECT_EQ(client->remote, loopback(AddressFamily::ipv4));
  EXPECT_EQ(client->pid, pid);

  const auto udp = tables->read_udp_table(AddressFamily::ipv4);
  ASSERT_TRUE(udp.has_value()) << udp.error();
  const auto udp_rows = decode_udp_rows(AddressFamily::ipv4, *udp);
  // Whole rows are compared, so address, port and pid must meet in one row.
  EXPECT_NE(std::find(udp_rows.begin(), udp_rows.end(), UdpRow{loopback(AddressFamily::ipv4), sockets.udp_port(), pid}),
            udp_rows.end());
}

}  // namespace
}  // namespace pelvorn::platform::linux_sockets
