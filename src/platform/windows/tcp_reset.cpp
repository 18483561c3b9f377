/*
 * Cuts an IPv4 TCP connection by setting its table entry to the delete state. SetTcpEntry wants
 * administrator rights; without them cut returns false.
 */
#include "platform/tcp_reset.hpp"

#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

#include <cstring>

namespace pelvorn::platform {

namespace {

DWORD address_word(const IpAddress& a) {
  DWORD w = 0;
  // The bytes are copied as they lie, with no swap.
  std::memcpy(&w, a.bytes.data(), 4);
  return w;
}

class SetTcpEntryCutter final : public TcpConnectionCutter {
 public:
  bool cut(const TcpRow& row) override {
    if (row.local.family != AddressFamily::ipv4) return false;
    MIB_TCPROW entry{};
    entry.dwState = tcp_state::delete_tcb;
    entry.dwLocalAddr = address_word(row.local);
    // The table wants ports in network order: 443, 0x01BB, is stored as 0xBB01.
    entry.dwLocalPort = htons(row.local_port);
    entry.dwRemoteAddr = address_word(row.remote);
    entry.dwRemotePort = htons(row.remote_port);
    return SetTcpEntry(&entry) == NO_ERROR;
  }
};

}  // namespace

std::unique_ptr<TcpConnectionCutter> system_tcp_cutter() { return std::make_unique<SetTcpEntryCutter>(); }

}  // namespace pelvorn::platform
