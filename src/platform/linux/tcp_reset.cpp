#include "platform/tcp_reset.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace pelvorn::platform {

namespace {

// Kernel TCP states a cut may end: established, SYN sent, SYN received,
// FIN wait 1 and 2, and a request socket awaiting the final ACK. A
// listening socket or one already closing is never cut.
bool live_state(std::uint8_t state) { return (state >= 1 && state <= 5) || state == 12; }

class NetlinkSocket {
 public:
  NetlinkSocket() : fd_(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}
  NetlinkSocket(const NetlinkSocket&) = delete;
  NetlinkSocket& operator=(const NetlinkSocket&) = delete;
  ~NetlinkSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  // Sends one request and receives the kernel's one-message answer.
  std::optional<std::size_t> exchange(const void* request, std::size_t length, char* answer, std::size_t room) {
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do {
      sent = ::sendto(fd_, request, length, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
    } while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(length)) return std::nullopt;
    ssize_t n;
    do {
      n = ::recv(fd_, answer, room, 0);
    } while (n < 0 && errno == EINTR);
    if (n < static_cast<ssize_t>(sizeof(nlmsghdr))) return std::nullopt;
    return static_cast<std::size_t>(n);
  }

 private:
  int fd_;
};

struct Request {
  nlmsghdr header;
  inet_diag_req_v2 body;
};

Request request_for(const TcpRow& row, std::uint16_t type, std::uint16_t flags) {
  Request msg{};
  msg.header.nlmsg_len = sizeof msg;
  msg.header.nlmsg_type = type;
  msg.header.nlmsg_flags = flags;
  msg.body.sdiag_family = AF_INET;
  msg.body.sdiag_protocol = IPPROTO_TCP;
  msg.body.idiag_states = ~0u;
  msg.body.id.idiag_sport = htons(row.local_port);
  msg.body.id.idiag_dport = htons(row.remote_port);
  std::memcpy(&msg.body.id.idiag_src[0], row.local.bytes.data(), 4);
  std::memcpy(&msg.body.id.idiag_dst[0], row.remote.bytes.data(), 4);
  msg.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  msg.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  return msg;
}

// The kernel looks a 4-tuple up the way it routes a packet: when no
// connection has it (any more), a listener on the local port matches. So
// the cut first asks which socket the tuple names now, refuses anything
// that is not that connection alive, and then destroys by that socket's
// cookie, which the kernel checks: a socket that was replaced in between
// is not touched either.
class SockDestroyCutter final : public TcpConnectionCutter {
 public:
  bool cut(const TcpRow& row) override {
    if (row.local.family != AddressFamily::ipv4) return false;
    NetlinkSocket netlink;
    if (!netlink.ok()) return false;
    alignas(nlmsghdr) char buf[8192];

    const Request lookup = request_for(row, SOCK_DIAG_BY_FAMILY, NLM_F_REQUEST);
    const auto got = netlink.exchange(&lookup, sizeof lookup, buf, sizeof buf);
    if (!got) return false;
    const auto* h = reinterpret_cast<const nlmsghdr*>(buf);
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len > *got ||
        h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
      return false;  // an error answer: no socket has the tuple
    }
    inet_diag_msg found;
    std::memcpy(&found, NLMSG_DATA(h), sizeof found);
    if (!live_state(found.idiag_state) || found.id.idiag_sport != lookup.body.id.idiag_sport ||
        found.id.idiag_dport != lookup.body.id.idiag_dport || found.id.idiag_src[0] != lookup.body.id.idiag_src[0] ||
        found.id.idiag_dst[0] != lookup.body.id.idiag_dst[0]) {
      return false;
    }

    Request destroy = request_for(row, SOCK_DESTROY, NLM_F_REQUEST | NLM_F_ACK);
    destroy.body.id.idiag_cookie[0] = found.id.idiag_cookie[0];
    destroy.body.id.idiag_cookie[1] = found.id.idiag_cookie[1];
    const auto acked = netlink.exchange(&destroy, sizeof destroy, buf, sizeof buf);
    if (!acked || *acked < NLMSG_LENGTH(sizeof(nlmsgerr))) return false;
    h = reinterpret_cast<const nlmsghdr*>(buf);
    if (h->nlmsg_type != NLMSG_ERROR) return false;
    nlmsgerr e;
    std::memcpy(&e, NLMSG_DATA(h), sizeof e);
    return e.error == 0;
  }
};

}  // namespace

std::unique_ptr<TcpConnectionCutter> system_tcp_cutter() { return std::make_unique<SockDestroyCutter>(); }

}  // namespace pelvorn::platform
