#include "platform/network_tables.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "platform/linux/socket_diag.hpp"

namespace pelvorn::platform {

namespace {

using linux_sockets::Socket;
using linux_sockets::Transport;

// The kernel's sockets in the owner-pid layout. Sources, best first: the
// sock_diag dump (TCP of both families in one dump), the per-family dump,
// the /proc/net text tables. The kernel's lists carry no process ids: the
// owners come from one walk over /proc/*/fd, made at the first read and
// used by every later read of the same object.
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
  linux_sockets::SocketList sockets_of(Transport transport, AddressFamily family) {
    if (transport == Transport::tcp) {
      if (!tcp_dumped_) {
        tcp_dumped_ = true;
        if (auto both = linux_sockets::dump_tcp_sock_diag()) {
          tcp_v4_ = std::move(both->v4);
          tcp_v6_ = std::move(both->v6);
        }
      }
      auto& pending = family == AddressFamily::ipv4 ? tcp_v4_ : tcp_v6_;
      if (pending) return std::exchange(pending, std::nullopt).value();
    }
    return linux_sockets::dump_sock_diag(transport, family);
  }

  template <class Append>
  TableResult read(Transport transport, AddressFamily family, Append&& append) {
    auto sockets = sockets_of(transport, family);
    if (!sockets) {
      // Kernels built without the diag modules still have the text tables.
      auto fallback = linux_sockets::dump_proc_net(transport, family);
      if (!fallback) return std::unexpected(sockets.error());
      sockets = std::move(fallback);
    }
    if (!owners_) owners_ = linux_sockets::socket_owners();
    TableBytes out;
    out.reserve(4 + sockets->size() * (transport == Transport::tcp ? tcp_row_size(family) : udp_row_size(family)));
    begin_table(out);
    for (const Socket& s : *sockets) {
      append(out, s, owners_->pid_of(s.inode));
    }
    finish_table(out, static_cast<std::uint32_t>(sockets->size()));
    return out;
  }

  std::optional<linux_sockets::SocketOwners> owners_;
  // Both TCP lists come from one dump at the first TCP read; each is handed
  // out once, a later read of the same family dumps afresh.
  bool tcp_dumped_ = false;
  std::optional<std::vector<Socket>> tcp_v4_;
  std::optional<std::vector<Socket>> tcp_v6_;
};

}  // namespace

std::unique_ptr<NetworkTables> open_network_tables() { return std::make_unique<SystemNetworkTables>(); }

}  // namespace pelvorn::platform
