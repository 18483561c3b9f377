#pragma once
// Byte counters of the machine's network interfaces.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace pelvorn::platform {

// One interface that carries traffic: a key that no other interface shares
// while the program runs (the interface LUID on Windows; on Linux the name
// and the interface index, "eth0#2", since a name is reused by an interface
// created after the old one went away) and its lifetime byte counters.
struct InterfaceCounters {
  std::string key;
  std::uint64_t in_octets = 0;
  std::uint64_t out_octets = 0;
};

// The counters of every interface that is up, loopback interfaces left out.
//
// Windows: the rows of GetIfTable2 whose Type is not software loopback (24)
// and whose OperStatus is up (1). Errors: "GetIfTable2 failed:
// WIN32_ERROR(<code>)" and "GetIfTable2 returned null table".
//
// Linux: the kernel's link dump (RTM_GETLINK over NETLINK_ROUTE, one
// exchange for every interface), else /sys/class/net/<name> when the
// kernel refuses it. Loopback (type 772) is left out; operstate "up"
// counts; "unknown", which drivers without link detection report (tun
// devices, many VPN and point-to-point links), counts when the interface
// is administratively up (IFF_UP in flags); every other state does not
// count. Counters are the link's 64-bit rx_bytes and tx_bytes (the same
// as statistics/rx_bytes and tx_bytes), the index is its ifindex. An
// interface whose counters cannot be read is skipped; only a missing
// /sys/class/net after a refused dump is an error.
std::expected<std::vector<InterfaceCounters>, std::string> read_interface_counters();

#ifndef _WIN32
// The Linux readers one by one: the link dump, the sysfs class folder (tests
// hand it a fixture) and the parser of link messages (each a netlink
// message, its header included, as the dump delivers them). All give their
// rows sorted by key.
std::expected<std::vector<InterfaceCounters>, std::string> read_interface_counters_from_kernel();
std::expected<std::vector<InterfaceCounters>, std::string> read_interface_counters_at(
    const std::filesystem::path& class_net);
std::vector<InterfaceCounters> interface_counters_from_link_messages(std::span<const char> messages);
#endif

}  // namespace pelvorn::platform
