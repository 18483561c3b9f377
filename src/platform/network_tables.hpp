#pragma once
// The system's TCP and UDP endpoint tables with each endpoint's owning
// process.
//
// Every platform hands the tables over in one byte layout, that of the
// owner-pid tables of the Windows IP Helper API: an unsigned 32-bit row
// count, then the rows back to back. Every field is an unsigned 32-bit
// little-endian value except the addresses (4 or 16 bytes, network order);
// a port field holds the port in network byte order in its two
// low-addressed bytes. Scope ids are written as 0 and never read.
//
//   table      row  fields in row order
//   TCP IPv4    24  state, local address, local port, remote address,
//                   remote port, owning pid
//   TCP IPv6    56  local address (16), local scope id, local port,
//                   remote address (16), remote scope id, remote port,
//                   state, owning pid
//   UDP IPv4    12  local address, local port, owning pid
//   UDP IPv6    28  local address (16), local scope id, local port,
//                   owning pid
//
// TCP states are the Windows codes of `tcp_state`.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace pelvorn::platform {

// The values are those of AF_INET and AF_INET6 on Windows.
enum class AddressFamily : std::uint32_t { ipv4 = 2, ipv6 = 23 };

namespace tcp_state {
inline constexpr std::uint32_t closed = 1;
inline constexpr std::uint32_t listen = 2;
inline constexpr std::uint32_t syn_sent = 3;
inline constexpr std::uint32_t syn_rcvd = 4;
inline constexpr std::uint32_t established = 5;
inline constexpr std::uint32_t fin_wait1 = 6;
inline constexpr std::uint32_t fin_wait2 = 7;
inline constexpr std::uint32_t close_wait = 8;
inline constexpr std::uint32_t closing = 9;
inline constexpr std::uint32_t last_ack = 10;
inline constexpr std::uint32_t time_wait = 11;
inline constexpr std::uint32_t delete_tcb = 12;
}  // namespace tcp_state

using TableBytes = std::vector<std::uint8_t>;
using TableResult = std::expected<TableBytes, std::string>;

// One reading of the system's tables, for one collection. An object may
// keep what it learnt for its own later reads (such as which process owns
// which socket), so take a fresh one for every collection.
class NetworkTables {
 public:
  virtual ~NetworkTables() = default;
  virtual TableResult read_tcp_table(AddressFamily family) = 0;
  virtual TableResult read_udp_table(AddressFamily family) = 0;
};

// The tables of this machine.
std::unique_ptr<NetworkTables> open_network_tables();

// An address in network byte order; IPv4 uses the first four bytes.
struct IpAddress {
  AddressFamily family = AddressFamily::ipv4;
  std::array<std::uint8_t, 16> bytes{};

  bool operator==(const IpAddress&) const = default;
};

struct TcpRow {
  std::uint32_t state = 0;
  IpAddress local;
  std::uint16_t local_port = 0;
  IpAddress remote;
  std::uint16_t remote_port = 0;
  std::uint32_t pid = 0;

  bool operator==(const TcpRow&) const = default;
};

struct UdpRow {
  IpAddress local;
  std::uint16_t local_port = 0;
  std::uint32_t pid = 0;

  bool operator==(const UdpRow&) const = default;
};

std::size_t tcp_row_size(AddressFamily family);
std::size_t udp_row_size(AddressFamily family);

// The rows of a table. Fewer than 4 bytes hold no rows; otherwise rows are
// read while their index is below the header's count and they end within
// the bytes, so a header that claims more rows than the bytes hold gives
// only the complete ones. The addresses take the given family.
std::vector<TcpRow> decode_tcp_rows(AddressFamily family, std::span<const std::uint8_t> table);
std::vector<UdpRow> decode_udp_rows(AddressFamily family, std::span<const std::uint8_t> table);

// Appends rows to a table being built: begin_table, then one append per
// row, then finish_table to write the count.
void begin_table(TableBytes& out);
void append_tcp_row(TableBytes& out, AddressFamily family, const TcpRow& row);
void append_udp_row(TableBytes& out, AddressFamily family, const UdpRow& row);
void finish_table(TableBytes& out, std::uint32_t rows);

// Reading a table whose size the system reports, as the IP Helper table
// functions do. call(buffer, size) fills at most size bytes and returns 0
// or an error code, writing the size it needs back into size; the first
// call probes with no buffer and size 0. A reported size of 0 becomes
// 8192; error 122 (the buffer is too small) retries with
// `grown_table_size`, as often as it takes; 0 gives the buffer cut to the
// smaller of the written-back size and its own size; any other code fails
// with "GetExtendedTable failed: " and the code in unsigned decimal.
using TableCall = std::function<std::uint32_t(std::uint8_t* buffer, std::uint32_t& size)>;
TableResult read_sized_table(const TableCall& call);
// The larger of the size the system asked for and twice the buffer tried,
// saturating at 4294967295.
std::uint32_t grown_table_size(std::uint32_t tried, std::uint32_t reported);

}  // namespace pelvorn::platform
