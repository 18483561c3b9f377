#pragma once
// Cutting one IPv4 TCP connection of the system's connection table.

#include <memory>

#include "platform/network_tables.hpp"

namespace pelvorn::platform {

class TcpConnectionCutter {
 public:
  virtual ~TcpConnectionCutter() = default;
  // Cuts the connection of an IPv4 row of the TCP table; true when the
  // system reports it cut. Needs administrator rights.
  virtual bool cut(const TcpRow& row) = 0;
};

// SetTcpEntry with the delete state on Windows; the kernel's SOCK_DESTROY
// through sock_diag on Linux (false where the kernel does not offer it).
std::unique_ptr<TcpConnectionCutter> system_tcp_cutter();

}  // namespace pelvorn::platform
