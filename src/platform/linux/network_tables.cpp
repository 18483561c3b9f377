#include "platform/network_tables.hpp"

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "platform/linux/socket_diag.hpp"
#include "platform/linux/socket_owner_cache.hpp"

namespace pelvorn::platform {

namespace {

using linux_sockets::Socket;
using linux_sockets::Transport;

// The kernel's sockets in the owner-pid layout. Sources, best first: the
// sock_diag dump (TCP of both families in one dump), the per-family dump,
// the /proc/net text tables. The kernel's lists carry no process ids: at the
// first read all four lists are taken and their owners found at once
// through the process-wide owner cache, and every read hands out its list
// once; a later read of the same table reads it afresh.
class SystemNetworkTables final : public NetworkTables {
 public:
  TableResult read_tcp_table(AddressFamily family) override {
    return read(Transport::tcp, family, [&](TableBytes& out, const Socket& s, std::uint32_t pid) {
      append_tcp_row(out, family,
                     {linux_sockets::windows_tcp_state(s.state), s.local, s.local_port, s.remote, s.remote_port, pid});
    });
  }

  TableResult read_udp_table(AddressFamily family) override {
    return read(Transport::udp, family, [&](TableBytes& out, const Socket& s, std::uint32_t pid) {
      append_udp_row(out, family, {s.local, s.local_port, pid});
    });
  }

 private:
  static std::size_t slot(Transport transport, AddressFamily family) {
    return (transport == Transport::tcp ? 0 : 2) + (family == AddressFamily::ipv4 ? 0 : 1);
  }

  static linux_sockets::SocketList dump(Transport transport, AddressFamily family) {
    auto sockets = linux_sockets::dump_sock_diag(transport, family);
    if (sockets) return sockets;
    // Kernels built without the diag modules still have the text tables.
    auto fallback = linux_sockets::dump_proc_net(transport, family);
    if (!fallback) return std::unexpected(std::move(sockets.error()));
    return fallback;
  }

  void take_all() {
    if (auto both = linux_sockets::dump_tcp_sock_diag()) {
      lists_[0] = std::move(both->v4);
      lists_[1] = std::move(both->v6);
    } else {
      lists_[0] = dump(Transport::tcp, AddressFamily::ipv4);
      lists_[1] = dump(Transport::tcp, AddressFamily::ipv6);
    }
    lists_[2] = dump(Transport::udp, AddressFamily::ipv4);
    lists_[3] = dump(Transport::udp, AddressFamily::ipv6);
    std::vector<std::uint64_t> inodes;
    std::size_t count = 0;
    for (const auto& list : lists_) count += list ? (*list)->size() : 0;
    inodes.reserve(count);
    for (const auto& list : lists_) {
      if (!list) continue;
      for (const Socket& s : **list) inodes.push_back(s.inode);
    }
    owners_ = linux_sockets::system_socket_owner_cache().owners(inodes);
  }

  template <class Append>
  TableResult read(Transport transport, AddressFamily family, Append&& append) {
    if (!taken_) {
      taken_ = true;
      take_all();
    }
    auto& pending = lists_[slot(transport, family)];
    linux_sockets::SocketList sockets =
        pending ? std::exchange(pending, std::nullopt).value() : dump(transport, family);
    if (!sockets) return std::unexpected(std::move(sockets.error()));
    TableBytes out;
    out.reserve(4 + sockets->size() * (transport == Transport::tcp ? tcp_row_size(family) : udp_row_size(family)));
    begin_table(out);
    for (const Socket& s : *sockets) append(out, s, owners_.pid_of(s.inode));
    finish_table(out, static_cast<std::uint32_t>(sockets->size()));
    return out;
  }

  bool taken_ = false;
  std::array<std::optional<linux_sockets::SocketList>, 4> lists_;
  linux_sockets::SocketOwners owners_;
};

}  // namespace

std::unique_ptr<NetworkTables> open_network_tables() { return std::make_unique<SystemNetworkTables>(); }

}  // namespace pelvorn::platform
