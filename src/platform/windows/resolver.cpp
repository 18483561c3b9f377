/*
 * Looks up the host name of an IPv4 address through Windows Sockets, which the first lookup
 * starts. Startup failure, a failed lookup and an address without a name all come back as no
 * value.
 */
#include "platform/resolver.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

#include "core/text.hpp"

namespace pelvorn::platform {

namespace {

// Windows Sockets stays initialised for the life of the process.
bool sockets_ready() {
  // A static local is initialised once even under concurrent calls, and a failed startup is
  // remembered, not retried.
  static const bool ready = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

class GetNameInfoResolver final : public HostNameResolver {
 public:
  std::optional<std::string> host_name_of(const Ipv4Bytes& address) override {
    if (!sockets_ready()) return std::nullopt;
    SOCKADDR_IN sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = 0;
    std::memcpy(&sa.sin_addr, address.data(), address.size());
    static_assert(sizeof sa == 16);
    wchar_t host[256] = {};
    wchar_t service[32] = {};
    // NI_NAMEREQD makes a nameless address fail; without it the numeric address would come back as
    // the name.
    if (GetNameInfoW(reinterpret_cast<const SOCKADDR*>(&sa), sizeof sa, host, 256, service, 32, NI_NAMEREQD) != 0) {
      return std::nullopt;
    }
    std::size_t n = 0;
    while (n < 256 && host[n] != 0) ++n;
    return text::utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(host), n));
  }
};

}  // namespace

std::unique_ptr<HostNameResolver> system_host_name_resolver() { return std::make_unique<GetNameInfoResolver>(); }

}  // namespace pelvorn::platform
