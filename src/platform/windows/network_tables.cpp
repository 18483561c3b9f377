/*
 * Reads the TCP and UDP endpoint tables of one address family through the IP Helper library. Both
 * methods give read_sized_table a callback that makes one system call, passes the reported size
 * back and returns the raw code.
 */
#include "platform/network_tables.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>

namespace pelvorn::platform {

namespace {

ULONG af(AddressFamily family) { return family == AddressFamily::ipv4 ? AF_INET : AF_INET6; }

// The owning pid is in every row, so each read stands alone.
class SystemNetworkTables final : public NetworkTables {
 public:
  TableResult read_tcp_table(AddressFamily family) override {
    return read_sized_table([&](std::uint8_t* buffer, std::uint32_t& size) {
      DWORD n = size;
      const DWORD r = GetExtendedTcpTable(buffer, &n, FALSE, af(family), TCP_TABLE_OWNER_PID_ALL, 0);
      // DWORD and uint32_t are distinct types here, so the size travels through n and is copied
      // back.
      size = n;
      return static_cast<std::uint32_t>(r);
    });
  }

  TableResult read_udp_table(AddressFamily family) override {
    return read_sized_table([&](std::uint8_t* buffer, std::uint32_t& size) {
      DWORD n = size;
      const DWORD r = GetExtendedUdpTable(buffer, &n, FALSE, af(family), UDP_TABLE_OWNER_PID, 0);
      size = n;
      return static_cast<std::uint32_t>(r);
    });
  }
};

// The build stops if a row layout differs; this one is six 4-byte fields, 24 bytes.
static_assert(sizeof(MIB_TCPROW_OWNER_PID) == 24);
static_assert(sizeof(MIB_TCP6ROW_OWNER_PID) == 56);
static_assert(sizeof(MIB_UDPROW_OWNER_PID) == 12);
static_assert(sizeof(MIB_UDP6ROW_OWNER_PID) == 28);

}  // namespace

std::unique_ptr<NetworkTables> open_network_tables() { return std::make_unique<SystemNetworkTables>(); }

}  // namespace pelvorn::platform
