#pragma once
// The kernel's socket lists (Linux only): the sock_diag netlink dump and
// the /proc/net text tables, and which process holds which socket.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/network_tables.hpp"

namespace pelvorn::platform::linux_sockets {

enum class Transport { tcp, udp };

struct Socket {
  std::uint8_t state = 0;  // the kernel's TCP state (1 established ... 12)
  IpAddress local;
  std::uint16_t local_port = 0;
  IpAddress remote;
  std::uint16_t remote_port = 0;
  std::uint64_t inode = 0;  // 0 for sockets no file holds (TIME_WAIT)

  bool operator==(const Socket&) const = default;
};

using SocketList = std::expected<std::vector<Socket>, std::string>;

// Every socket of the transport and family in this network namespace,
// through NETLINK_SOCK_DIAG.
SocketList dump_sock_diag(Transport transport, AddressFamily family);
struct TcpSockets {
  std::vector<Socket> v4;
  std::vector<Socket> v6;
};
// Every TCP socket of both families in one walk of the kernel's tables
// (the older TCPDIAG_GETSOCK request, which asks for all families at once;
// the per-family request walks the whole table for each family).
std::expected<TcpSockets, std::string> dump_tcp_sock_diag();
// The sockets of one received batch of a sock_diag dump (netlink messages,
// headers included, as recv gives them: aligned for nlmsghdr), by family;
// messages too short for a socket, or of another family, count for nothing.
TcpSockets sockets_from_diag_messages(std::span<const char> messages);
// The same from /proc/net/tcp, tcp6, udp or udp6.
SocketList dump_proc_net(Transport transport, AddressFamily family);
// One row of a /proc/net table (not its heading); absent when the line
// does not have that form.
std::optional<Socket> parse_proc_net_line(std::string_view line, AddressFamily family);

// Which process holds which socket inode.
class SocketOwners {
 public:
  SocketOwners() = default;
  // Pairs of (inode, pid) in any order; of repeats of an inode the smallest
  // pid stays.
  explicit SocketOwners(std::vector<std::pair<std::uint64_t, std::uint32_t>> links);
  // The process id holding the inode; 0 when none is known.
  std::uint32_t pid_of(std::uint64_t inode) const;
  std::size_t size() const { return inodes_.size(); }

 private:
  // Ascending inodes, one each, and their pids at the same places: a
  // lookup searches the inodes alone, half the memory of the pairs.
  std::vector<std::uint64_t> inodes_;
  std::vector<std::uint32_t> pids_;
};

// The owners of the given sockets, read afresh from every /proc/PID/fd this
// process may read (as the owner cache names them).
SocketOwners socket_owners(std::span<const std::uint64_t> inodes);

// The Windows code (`tcp_state`) of a kernel TCP state; 0 for unknown ones.
std::uint32_t windows_tcp_state(std::uint8_t linux_state);

}  // namespace pelvorn::platform::linux_sockets
