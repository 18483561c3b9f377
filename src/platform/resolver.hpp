#pragma once
// Reverse name resolution of IPv4 addresses: the system resolver's answer
// (hosts file, then DNS), only when a name is registered. May block for as
// long as the system's DNS time-outs: call it from a worker thread only.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace pelvorn::platform {

using Ipv4Bytes = std::array<std::uint8_t, 4>;

class HostNameResolver {
 public:
  virtual ~HostNameResolver() = default;
  // The host name as the system gives it (UTF-8, not cleaned up); absent
  // when the address has no name or the look-up failed.
  virtual std::optional<std::string> host_name_of(const Ipv4Bytes& address) = 0;
};

// getnameinfo on Linux, GetNameInfoW on Windows, both with NI_NAMEREQD.
std::unique_ptr<HostNameResolver> system_host_name_resolver();

}  // namespace pelvorn::platform
