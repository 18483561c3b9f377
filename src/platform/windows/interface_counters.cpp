/*
 * Takes a snapshot of the system's interface table and returns the id and the received and sent
 * byte totals of each interface that is up, loopback excepted. The system allocates the table, so
 * a guard frees it on every return.
 */
#include "platform/interface_counters.hpp"

// clang-format off
#include <winsock2.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <netioapi.h>
// clang-format on

namespace pelvorn::platform {

namespace {

constexpr ULONG kSoftwareLoopback = 24;  // IF_TYPE_SOFTWARE_LOOPBACK

struct TableGuard {
  MIB_IF_TABLE2* table;
  ~TableGuard() {
    if (table) FreeMibTable(table);
  }
};

}  // namespace

std::expected<std::vector<InterfaceCounters>, std::string> read_interface_counters() {
  MIB_IF_TABLE2* table = nullptr;
  const DWORD rc = GetIfTable2(&table);
  TableGuard guard{table};
  if (rc != NO_ERROR) return std::unexpected("GetIfTable2 failed: WIN32_ERROR(" + std::to_string(rc) + ")");
  if (!table) return std::unexpected(std::string("GetIfTable2 returned null table"));
  std::vector<InterfaceCounters> out;
  out.reserve(table->NumEntries);
  for (ULONG i = 0; i < table->NumEntries; ++i) {
    const MIB_IF_ROW2& row = table->Table[i];
    if (row.Type == kSoftwareLoopback || row.OperStatus != IfOperStatusUp) continue;
    // The id is the interface's LUID in decimal; interface indexes can change over time.
    out.push_back({std::to_string(row.InterfaceLuid.Value), row.InOctets, row.OutOctets});
  }
  return out;
}

}  // namespace pelvorn::platform
