#include "platform/tcp_reset.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace pelvorn::platform {

namespace {

class SockDestroyCutter final : public TcpConnectionCutter {
 public:
  bool cut(const TcpRow& row) override {
    if (row.local.family != AddressFamily::ipv4) return false;
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return false;
    struct {
      nlmsghdr header;
      inet_diag_req_v2 request;
    } msg{};
    msg.header.nlmsg_len = sizeof msg;
    msg.header.nlmsg_type = SOCK_DESTROY;
    msg.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
    msg.request.sdiag_family = AF_INET;
    msg.request.sdiag_protocol = IPPROTO_TCP;
    msg.request.idiag_states = ~0u;
    msg.request.id.idiag_sport = htons(row.local_port);
    msg.request.id.idiag_dport = htons(row.remote_port);
    std::memcpy(&msg.request.id.idiag_src[0], row.local.bytes.data(), 4);
    std::memcpy(&msg.request.id.idiag_dst[0], row.remote.bytes.data(), 4);
    msg.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    msg.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    bool ok = false;
    if (::sendto(fd, &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
        static_cast<ssize_t>(sizeof msg)) {
      alignas(nlmsghdr) char buf[512];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      const auto* h = reinterpret_cast<const nlmsghdr*>(buf);
      if (n >= static_cast<ssize_t>(NLMSG_LENGTH(sizeof(nlmsgerr))) && h->nlmsg_type == NLMSG_ERROR) {
        nlmsgerr e;
        std::memcpy(&e, NLMSG_DATA(h), sizeof e);
        ok = e.error == 0;
      }
    }
    ::close(fd);
    return ok;
  }
};

}  // namespace

std::unique_ptr<TcpConnectionCutter> system_tcp_cutter() { return std::make_unique<SockDestroyCutter>(); }

}  // namespace pelvorn::platform
