/*
 * Looks up the host name of an IPv4 address through the system's getnameinfo. NI_NAMEREQD makes an
 * address without a name an error, so the caller gets nullopt instead of the digits as text.
 */
#include "platform/resolver.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace pelvorn::platform {

namespace {

class GetNameInfoResolver final : public HostNameResolver {
 public:
  std::optional<std::string> host_name_of(const Ipv4Bytes& address) override {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = 0;
    std::memcpy(&sa.sin_addr, address.data(), address.size());
    char host[NI_MAXHOST] = {};
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&sa), sizeof sa, host, sizeof host, nullptr, 0,
                    NI_NAMEREQD) != 0) {
      return std::nullopt;
    }
    return std::string(host, strnlen(host, sizeof host));
  }
};

}  // namespace

std::unique_ptr<HostNameResolver> system_host_name_resolver() { return std::make_unique<GetNameInfoResolver>(); }

}  // namespace pelvorn::platform
