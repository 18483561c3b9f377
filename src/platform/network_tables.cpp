/*
 * Converts between packed endpoint tables and TcpRow and UdpRow values, and fetches such a table
 * from a call that reports its own size. Decoding bounds the row count by the bytes present, then
 * reads each row at fixed offsets. Building appends the same fields in the same order, so the
 * decoders' offsets and the appenders' sequence of puts must change together. Integers are
 * assembled by shifts, which keeps them independent of the host's byte order and alignment.
 */
#include "platform/network_tables.hpp"

#include <algorithm>
#include <cstring>

namespace pelvorn::platform {

namespace {

constexpr std::uint32_t kErrorInsufficientBuffer = 122;
constexpr std::uint32_t kDefaultTableSize = 8192;

std::uint32_t read_u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// High byte first, unlike read_u32: bytes 01 BB give 443.
std::uint16_t read_port(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

IpAddress read_address(AddressFamily family, const std::uint8_t* p) {
  IpAddress a;
  a.family = family;
  // For IPv4 the last twelve bytes stay zero, so the defaulted equality is not upset by leftovers.
  std::memcpy(a.bytes.data(), p, family == AddressFamily::ipv4 ? 4 : 16);
  return a;
}

// Grows out by n bytes and gives where they start.
std::uint8_t* grow(TableBytes& out, std::size_t n) {
  // An index is kept because resize may move the storage; the returned pointer holds only until
  // the next growth.
  const std::size_t at = out.size();
  out.resize(at + n);
  return out.data() + at;
}

void put_u32(TableBytes& out, std::uint32_t v) {
  std::uint8_t* p = grow(out, 4);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void put_port(TableBytes& out, std::uint16_t port) {
  std::uint8_t* p = grow(out, 4);
  p[0] = static_cast<std::uint8_t>(port >> 8);
  p[1] = static_cast<std::uint8_t>(port);
  p[2] = p[3] = 0;
}

void put_address(TableBytes& out, AddressFamily family, const IpAddress& a) {
  const std::size_t n = family == AddressFamily::ipv4 ? 4 : 16;
  std::memcpy(grow(out, n), a.bytes.data(), n);
}

// The number of complete rows the header admits.
std::size_t row_count(std::span<const std::uint8_t> table, std::size_t row_size) {
  if (table.size() < 4) return 0;
  const std::uint64_t count = read_u32(table.data());
  // Rounds down, so a partial last row is dropped: 60 bytes of an IPv4 TCP table hold (60 - 4) /
  // 24 = 2 rows even if the header says 5.
  const std::size_t fit = (table.size() - 4) / row_size;
  return static_cast<std::size_t>(std::min<std::uint64_t>(count, fit));
}

}  // namespace

std::size_t tcp_row_size(AddressFamily family) { return family == AddressFamily::ipv4 ? 24 : 56; }
std::size_t udp_row_size(AddressFamily family) { return family == AddressFamily::ipv4 ? 12 : 28; }

std::vector<TcpRow> decode_tcp_rows(AddressFamily family, std::span<const std::uint8_t> table) {
  const std::size_t count = row_count(table, tcp_row_size(family));
  std::vector<TcpRow> rows;
  rows.reserve(count);
  const bool v4 = family == AddressFamily::ipv4;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* p = table.data() + 4 + i * tcp_row_size(family);
    TcpRow r;
    if (v4) {
      r.state = read_u32(p);
      r.local = read_address(family, p + 4);
      r.local_port = read_port(p + 8);
      r.remote = read_address(family, p + 12);
      r.remote_port = read_port(p + 16);
      r.pid = read_u32(p + 20);
    } else {
      // The scope ids at 16 and 40 are skipped, hence the ports at 20 and 44.
      r.local = read_address(family, p);
      r.local_port = read_port(p + 20);
      r.remote = read_address(family, p + 24);
      r.remote_port = read_port(p + 44);
      r.state = read_u32(p + 48);
      r.pid = read_u32(p + 52);
    }
    rows.push_back(r);
  }
  return rows;
}

std::vector<UdpRow> decode_udp_rows(AddressFamily family, std::span<const std::uint8_t> table) {
  const std::size_t count = row_count(table, udp_row_size(family));
  std::vector<UdpRow> rows;
  rows.reserve(count);
  const bool v4 = family == AddressFamily::ipv4;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* p = table.data() + 4 + i * udp_row_size(family);
    UdpRow r;
    r.local = read_address(family, p);
    r.local_port = read_port(p + (v4 ? 4 : 20));
    r.pid = read_u32(p + (v4 ? 8 : 24));
    rows.push_back(r);
  }
  return rows;
}

void begin_table(TableBytes& out) { out.assign(4, 0); }

void finish_table(TableBytes& out, std::uint32_t rows) {
  // Overwrites the first four bytes in place, so begin_table must have run; rows is taken as
  // given, not counted from out.
  for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(rows >> (8 * i));
}

void append_tcp_row(TableBytes& out, AddressFamily family, const TcpRow& row) {
  if (family == AddressFamily::ipv4) {
    put_u32(out, row.state);
    put_address(out, family, row.local);
    put_port(out, row.local_port);
    put_address(out, family, row.remote);
    put_port(out, row.remote_port);
  } else {
    put_address(out, family, row.local);
    put_u32(out, 0);
    put_port(out, row.local_port);
    put_address(out, family, row.remote);
    put_u32(out, 0);
    put_port(out, row.remote_port);
    put_u32(out, row.state);
  }
  put_u32(out, row.pid);
}

void append_udp_row(TableBytes& out, AddressFamily family, const UdpRow& row) {
  put_address(out, family, row.local);
  if (family == AddressFamily::ipv6) put_u32(out, 0);
  put_port(out, row.local_port);
  put_u32(out, row.pid);
}

std::uint32_t grown_table_size(std::uint32_t tried, std::uint32_t reported) {
  // From 0x80000000 up, doubling would wrap around in 32 bits.
  const std::uint32_t doubled = tried >= 0x80000000u ? 0xFFFFFFFFu : tried * 2;
  return std::max(reported, doubled);
}

TableResult read_sized_table(const TableCall& call) {
  std::uint32_t size = 0;
  // Only the size matters here; the probe's result code is dropped.
  call(nullptr, size);
  if (size == 0) size = kDefaultTableSize;
  for (;;) {
    TableBytes buffer(size);
    // The call gets a copy, so size still tells the buffer's true length afterwards.
    std::uint32_t written = size;
    const std::uint32_t result = call(buffer.data(), written);
    if (result == kErrorInsufficientBuffer) {
      // The table can grow between calls, so the retry leaves headroom: 8192 tried and 8200
      // reported gives 16384.
      size = grown_table_size(size, written);
      continue;
    }
    if (result != 0) return std::unexpected("GetExtendedTable failed: " + std::to_string(result));
    // Without the minimum, a written-back size above the buffer's would lengthen it with zero
    // bytes.
    buffer.resize(std::min(written, size));
    return buffer;
  }
}

}  // namespace pelvorn::platform
