// Fuzzes the readers of the kernel's tables: a /proc/net row of either
// family, and received netlink batches as recv hands them over (aligned for
// nlmsghdr): the link dump's interface counters, the sock_diag dump's
// sockets, and the end of a dump with whatever code it carries. The first
// byte picks the reader. Nothing may crash or hit undefined behaviour; a
// socket lands in its family's list, and a failed batch names an errno.

#include <linux/netlink.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "platform/interface_counters.hpp"
#include "platform/linux/netlink_dump.hpp"
#include "platform/linux/socket_diag.hpp"

namespace {

using namespace pelvorn::platform;

// The bytes in a buffer aligned as recv's is.
std::span<const char> aligned(std::vector<nlmsghdr>& storage, const std::uint8_t* data, std::size_t size) {
  storage.assign(size / sizeof(nlmsghdr) + 1, nlmsghdr{});
  std::memcpy(storage.data(), data, size);
  return {reinterpret_cast<const char*>(storage.data()), size};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t which = data[0] % 4;
  ++data;
  --size;
  std::vector<nlmsghdr> storage;
  switch (which) {
    case 0:
    case 1: {
      const auto family = which == 0 ? AddressFamily::ipv4 : AddressFamily::ipv6;
      auto s = linux_sockets::parse_proc_net_line(std::string_view(reinterpret_cast<const char*>(data), size), family);
      if (s && (s->local.family != family || s->remote.family != family)) __builtin_trap();
      return 0;
    }
    case 2: {
      const auto batch = aligned(storage, data, size);
      (void)interface_counters_from_link_messages(batch);
      int err = 0;
      std::size_t messages = 0;
      const auto end = linux_netlink::walk_batch(batch.data(), batch.size(), [&](const nlmsghdr&) { ++messages; }, err);
      if (end == linux_netlink::Batch::failed && (err <= 0 || err > 4095)) __builtin_trap();
      return 0;
    }
    default: {
      const auto sockets = linux_sockets::sockets_from_diag_messages(aligned(storage, data, size));
      for (const auto& s : sockets.v4) {
        if (s.local.family != AddressFamily::ipv4) __builtin_trap();
      }
      for (const auto& s : sockets.v6) {
        if (s.local.family != AddressFamily::ipv6) __builtin_trap();
      }
      return 0;
    }
  }
}
