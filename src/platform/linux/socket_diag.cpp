#include "platform/linux/socket_diag.hpp"

#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>

#include "platform/linux/socket_owner_cache.hpp"
#include "platform/linux/netlink_dump.hpp"

namespace pelvorn::platform::linux_sockets {

namespace {

std::string errno_text(const char* what, int err) { return std::string(what) + ": " + std::strerror(err); }

int kernel_family(AddressFamily family) { return family == AddressFamily::ipv4 ? AF_INET : AF_INET6; }

std::uint16_t from_network(__be16 port) {
  const auto* b = reinterpret_cast<const std::uint8_t*>(&port);
  return static_cast<std::uint16_t>(b[0] << 8 | b[1]);
}

IpAddress address_of(AddressFamily family, const __be32 (&words)[4]) {
  IpAddress a;
  a.family = family;
  std::memcpy(a.bytes.data(), words, family == AddressFamily::ipv4 ? 4 : 16);
  return a;
}

// The TCP states of sockets in the kernel's connection and listening
// tables, ESTABLISHED (1) to NEW_SYN_RECV (12), as state bits. Asked for
// every state, a kernel that knows state 13 (bound, neither listening nor
// connecting) also walks its whole bind table for such sockets, which are
// endpoints of no table here: that walk cost as much as the rest of a dump
// on a machine with a few sockets.
constexpr std::uint32_t kTcpStates = ((1u << 13) - 1) & ~1u;

// Where the sockets of a dump go, by family.
struct Sink {
  std::vector<Socket>* v4 = nullptr;
  std::vector<Socket>* v6 = nullptr;
};

// Appends the socket of one dump message to its family's list.
void take_socket(const nlmsghdr& h, const Sink& sink) {
  if (h.nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return;
  inet_diag_msg m;
  std::memcpy(&m, NLMSG_DATA(&h), sizeof m);
  const AddressFamily family = m.idiag_family == AF_INET ? AddressFamily::ipv4 : AddressFamily::ipv6;
  std::vector<Socket>* out = m.idiag_family == AF_INET ? sink.v4 : m.idiag_family == AF_INET6 ? sink.v6 : nullptr;
  if (!out) return;
  Socket s;
  s.state = m.idiag_state;
  s.local = address_of(family, m.id.idiag_src);
  s.local_port = from_network(m.id.idiag_sport);
  s.remote = address_of(family, m.id.idiag_dst);
  s.remote_port = from_network(m.id.idiag_dport);
  s.inode = m.idiag_inode;
  out->push_back(s);
}

// Sends one dump request and collects its answer.
std::expected<void, std::string> run_dump(const void* request, std::size_t length, const Sink& sink) {
  return linux_netlink::dump(NETLINK_SOCK_DIAG, "NETLINK_SOCK_DIAG", request, length,
                             [&](const nlmsghdr& h) { take_socket(h, sink); });
}

bool parse_hex(std::string_view s, std::uint32_t& v) {
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  return ec == std::errc() && end == s.data() + s.size();
}

// "0100007F:0277" (IPv4) or 32 hex digits and a port (IPv6): each group of
// 8 digits is one 32-bit word of the address as the kernel holds it in
// memory, printed as a number of this machine's byte order.
bool parse_endpoint(std::string_view s, AddressFamily family, IpAddress& address, std::uint16_t& port) {
  const std::size_t digits = family == AddressFamily::ipv4 ? 8 : 32;
  if (s.size() != digits + 5 || s[digits] != ':') return false;
  address.family = family;
  for (std::size_t w = 0; w < digits / 8; ++w) {
    std::uint32_t word;
    if (!parse_hex(s.substr(w * 8, 8), word)) return false;
    std::memcpy(address.bytes.data() + w * 4, &word, 4);
  }
  std::uint32_t p;
  if (!parse_hex(s.substr(digits + 1), p) || p > 0xFFFF) return false;
  port = static_cast<std::uint16_t>(p);
  return true;
}

std::string_view next_field(std::string_view& line) {
  const auto start = line.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    line = {};
    return {};
  }
  line.remove_prefix(start);
  const auto end = line.find(' ');
  const std::string_view field = line.substr(0, end);
  line.remove_prefix(end == std::string_view::npos ? line.size() : end);
  return field;
}

}  // namespace

SocketList dump_sock_diag(Transport transport, AddressFamily family) {
  auto request = linux_netlink::dump_request<inet_diag_req_v2>(SOCK_DIAG_BY_FAMILY);
  request.body.sdiag_family = static_cast<std::uint8_t>(kernel_family(family));
  request.body.sdiag_protocol = transport == Transport::tcp ? IPPROTO_TCP : IPPROTO_UDP;
  request.body.idiag_states = transport == Transport::tcp ? kTcpStates : ~0u;
  std::vector<Socket> sockets;
  sockets.reserve(1024);
  Sink sink;
  (family == AddressFamily::ipv4 ? sink.v4 : sink.v6) = &sockets;
  if (auto done = run_dump(&request, sizeof request, sink); !done) return std::unexpected(std::move(done.error()));
  return sockets;
}

std::expected<TcpSockets, std::string> dump_tcp_sock_diag() {
  auto request = linux_netlink::dump_request<inet_diag_req>(TCPDIAG_GETSOCK);
  request.body.idiag_states = kTcpStates;
  TcpSockets sockets;
  sockets.v4.reserve(1024);
  if (auto done = run_dump(&request, sizeof request, {&sockets.v4, &sockets.v6}); !done) {
    return std::unexpected(std::move(done.error()));
  }
  return sockets;
}

TcpSockets sockets_from_diag_messages(std::span<const char> messages) {
  TcpSockets sockets;
  int error = 0;
  (void)linux_netlink::walk_batch(messages.data(), messages.size(),
                                  [&](const nlmsghdr& h) { take_socket(h, {&sockets.v4, &sockets.v6}); }, error);
  return sockets;
}

std::optional<Socket> parse_proc_net_line(std::string_view line, AddressFamily family) {
  // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...
  std::string_view rest = line;
  const std::string_view fields[] = {next_field(rest), next_field(rest), next_field(rest), next_field(rest),
                                     next_field(rest), next_field(rest), next_field(rest), next_field(rest),
                                     next_field(rest), next_field(rest)};
  if (!fields[0].ends_with(':')) return std::nullopt;
  Socket s;
  std::uint32_t state;
  if (!parse_endpoint(fields[1], family, s.local, s.local_port) ||
      !parse_endpoint(fields[2], family, s.remote, s.remote_port) || !parse_hex(fields[3], state) || state > 0xFF) {
    return std::nullopt;
  }
  s.state = static_cast<std::uint8_t>(state);
  const std::string_view inode = fields[9];
  const auto [end, ec] = std::from_chars(inode.data(), inode.data() + inode.size(), s.inode);
  if (inode.empty() || ec != std::errc() || end != inode.data() + inode.size()) return std::nullopt;
  return s;
}

SocketList dump_proc_net(Transport transport, AddressFamily family) {
  std::string file = transport == Transport::tcp ? "/proc/net/tcp" : "/proc/net/udp";
  if (family == AddressFamily::ipv6) file += '6';
  std::ifstream in(file);
  if (!in) return std::unexpected(errno_text(file.c_str(), errno));
  std::vector<Socket> sockets;
  std::string line;
  std::getline(in, line);  // heading
  while (std::getline(in, line)) {
    if (auto s = parse_proc_net_line(line, family)) sockets.push_back(*s);
  }
  if (in.bad()) return std::unexpected(errno_text(file.c_str(), errno));
  return sockets;
}

SocketOwners::SocketOwners(std::vector<std::pair<std::uint64_t, std::uint32_t>> links) {
  if (!std::is_sorted(links.begin(), links.end())) std::sort(links.begin(), links.end());
  inodes_.reserve(links.size());
  pids_.reserve(links.size());
  for (const auto& [inode, pid] : links) {
    if (!inodes_.empty() && inodes_.back() == inode) continue;  // the smallest pid came first
    inodes_.push_back(inode);
    pids_.push_back(pid);
  }
}

std::uint32_t SocketOwners::pid_of(std::uint64_t inode) const {
  if (inode == 0) return 0;
  const auto it = std::lower_bound(inodes_.begin(), inodes_.end(), inode);
  return it != inodes_.end() && *it == inode ? pids_[static_cast<std::size_t>(it - inodes_.begin())] : 0;
}

SocketOwners socket_owners(std::span<const std::uint64_t> inodes) {
  return SocketOwnerCache(proc_descriptor_source()).owners(inodes);
}

std::uint32_t windows_tcp_state(std::uint8_t linux_state) {
  switch (linux_state) {
    case 1: return tcp_state::established;
    case 2: return tcp_state::syn_sent;
    case 3: return tcp_state::syn_rcvd;
    case 4: return tcp_state::fin_wait1;
    case 5: return tcp_state::fin_wait2;
    case 6: return tcp_state::time_wait;
    case 7: return tcp_state::closed;
    case 8: return tcp_state::close_wait;
    case 9: return tcp_state::last_ack;
    case 10: return tcp_state::listen;
    case 11: return tcp_state::closing;
    case 12: return tcp_state::syn_rcvd;  // a request socket awaiting the final ACK
    default: return 0;
  }
}

}  // namespace pelvorn::platform::linux_sockets
