/*
 * Checks the conversion between raw connection tables and typed rows in both directions, and the
 * loop that fetches a table of unknown size. The byte fixtures feed the decoding tests and serve
 * again as input to the round trip. Fetching runs against a scripted call, so growth and failures
 * can be replayed without the operating system.
 */
#include <gtest/gtest.h>

#include <deque>

#include "platform/network_tables.hpp"

namespace pelvorn::platform {
namespace {

IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  IpAddress r;
  r.bytes = {a, b, c, d};
  return r;
}

// The list must not be longer than the address array, as the copy has no bound of its own. An
// empty list leaves the bytes as initialised, which the tests use for "::".
IpAddress v6(std::initializer_list<std::uint8_t> bytes) {
  IpAddress r;
  r.family = AddressFamily::ipv6;
  std::copy(bytes.begin(), bytes.end(), r.bytes.begin());
  return r;
}

// Rows written the way the IP Helper API lays them out. Port fields carry
// junk in their two high bytes, which must not be read.
const TableBytes kTcp4Table = {
    2, 0, 0, 0,                                        // rows
    5, 0, 0, 0, 192, 168, 1, 10, 0xC3, 0x50, 0xAB, 0xCD,  // state, local, local port 50000
    93, 184, 216, 34, 0x01, 0xBB, 0x12, 0x34,          // remote, remote port 443
    0xE1, 0x10, 0, 0,                                  // pid 4321
    2, 0, 0, 0, 0, 0, 0, 0, 0x01, 0xBD, 0, 0,          // LISTEN 0.0.0.0:445
    0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0,                // pid 4
};

// Unlike the IPv4 row, which starts with the state, this one carries it after both endpoints. A
// row takes 56 bytes: two endpoints of 24 (address, scope, port), then state and pid.
const TableBytes kTcp6Table = {
    1, 0, 0, 0,
    0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1,  // local 2001:db8::1
    7, 0, 0, 0,                                                  // scope id, ignored
    0x1F, 0x90, 0xEE, 0xEE,                                      // port 8080
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 10, 0, 0, 9,      // remote ::ffff:10.0.0.9
    9, 0, 0, 0,                                                  // scope id
    0x00, 0x35, 0, 0,                                            // port 53
    3, 0, 0, 0,                                                  // SYN_SENT
    0x78, 0x56, 0x34, 0x12,                                      // pid 0x12345678
};

const TableBytes kUdp4Table = {
    1, 0, 0, 0, 127, 0, 0, 1, 0x14, 0xE9, 0xFF, 0xFF, 0x84, 0x03, 0, 0,  // 127.0.0.1:5353, pid 900
};

// A row is 28 bytes: address 16, then scope, port and pid at 4 each.
const TableBytes kUdp6Table = {
    1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // ::
    1, 0, 0, 0, 0x14, 0xE9, 0, 0, 0x84, 0x03, 0, 0,              // scope, 5353, pid 900
};

// Ports are in network byte order while counts, states and pids are little-endian. Bytes C3 50
// therefore give 50000; read the other way round they would give 20675.
TEST(NetworkTableRows, DecodeTheIpHelperLayout) {
  EXPECT_EQ(decode_tcp_rows(AddressFamily::ipv4, kTcp4Table),
            (std::vector<TcpRow>{{5, v4(192, 168, 1, 10), 50000, v4(93, 184, 216, 34), 443, 4321},
                                 {2, v4(0, 0, 0, 0), 445, v4(0, 0, 0, 0), 0, 4}}));
  EXPECT_EQ(decode_tcp_rows(AddressFamily::ipv6, kTcp6Table),
            (std::vector<TcpRow>{{3, v6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), 8080,
                                  v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 10, 0, 0, 9}), 53, 0x12345678}}));
  EXPECT_EQ(decode_udp_rows(AddressFamily::ipv4, kUdp4Table), (std::vector<UdpRow>{{v4(127, 0, 0, 1), 5353, 900}}));
  EXPECT_EQ(decode_udp_rows(AddressFamily::ipv6, kUdp6Table), (std::vector<UdpRow>{{v6({}), 5353, 900}}));
}

TEST(NetworkTableRows, EncodingGivesTheSameBytes) {
  // Junk in the fixtures' port and scope fields is written back as zero.
  const auto encode_tcp = [](AddressFamily f, const std::vector<TcpRow>& rows) {
    TableBytes t;
    // The header comes before the rows, so begin_table must run first; the row count is handed
    // over at the end by finish_table.
    begin_table(t);
    for (const auto& r : rows) append_tcp_row(t, f, r);
    finish_table(t, static_cast<std::uint32_t>(rows.size()));
    return t;
  };
  const auto encode_udp = [](AddressFamily f, const std::vector<UdpRow>& rows) {
    TableBytes t;
    begin_table(t);
    for (const auto& r : rows) append_udp_row(t, f, r);
    finish_table(t, static_cast<std::uint32_t>(rows.size()));
    return t;
  };
  for (const auto f : {AddressFamily::ipv4, AddressFamily::ipv6}) {
    const auto& tcp = f == AddressFamily::ipv4 ? kTcp4Table : kTcp6Table;
    const auto& udp = f == AddressFamily::ipv4 ? kUdp4Table : kUdp6Table;
    const TableBytes t = encode_tcp(f, decode_tcp_rows(f, tcp));
    // Bytes are not compared directly, since the zeroed junk would differ. Equal size and equal
    // decoded rows show that the layout survived.
    EXPECT_EQ(t.size(), tcp.size());
    EXPECT_EQ(decode_tcp_rows(f, t), decode_tcp_rows(f, tcp));
    const TableBytes u = encode_udp(f, decode_udp_rows(f, udp));
    EXPECT_EQ(u.size(), udp.size());
    EXPECT_EQ(decode_udp_rows(f, u), decode_udp_rows(f, udp));
  }
  // This case pins exact bytes, which a round trip alone cannot: an encoder and decoder sharing
  // the same byte-order mistake would still agree. The port goes out as 12 34 and the pid as 4 3 2
  // 1.
  EXPECT_EQ(encode_udp(AddressFamily::ipv4, {{v4(1, 2, 3, 4), 0x1234, 0x01020304}}),
            (TableBytes{1, 0, 0, 0, 1, 2, 3, 4, 0x12, 0x34, 0, 0, 4, 3, 2, 1}));
}

// The result is the smaller of the claimed count and the whole rows that fit. Cutting one byte
// from the 52-byte table leaves 47 after the header, room for one 24-byte row, whatever the header
// claims.
TEST(NetworkTableRows, OnlyCompleteRowsTheHeaderAdmits) {
  struct Case {
    const char* what;
    TableBytes bytes;
    std::size_t rows;
  };
  TableBytes claims_three(kTcp4Table.begin(), kTcp4Table.end() - 1);  // second row cut short
  claims_three[0] = 3;
  TableBytes claims_one = kTcp4Table;
  claims_one[0] = 1;
  TableBytes huge_count = kTcp4Table;
  // The count becomes 0xFF000002, so multiplying it by the row size in 32 bits would wrap; the
  // bytes held must set the limit.
  huge_count[3] = 0xFF;
  const Case cases[] = {
      {"empty", {}, 0},
      {"shorter than the header", {2, 0, 0}, 0},
      {"no rows", {0, 0, 0, 0}, 0},
      {"count without rows", {5, 0, 0, 0}, 0},
      {"more rows claimed than held, last one partial", claims_three, 1},
      {"fewer rows claimed than held", claims_one, 1},
      {"count near 2^32", huge_count, 2},
      {"both rows", kTcp4Table, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_tcp_rows(AddressFamily::ipv4, c.bytes).size(), c.rows) << c.what;
  }
  // Leaves 24 bytes after the header, short of the 28 a row needs.
  TableBytes udp6_partial(kUdp6Table.begin(), kUdp6Table.end() - 4);
  EXPECT_TRUE(decode_udp_rows(AddressFamily::ipv6, udp6_partial).empty());
}

// A scripted table call: each step gives the size to write back and the
// result; the buffer sizes offered are recorded.
struct ScriptedCall {
  struct Step {
    std::uint32_t size;
    std::uint32_t result;
  };
  std::deque<Step> steps;
  std::vector<std::uint32_t> offered;

  // The returned callable holds a pointer to this object, which must outlive it and stay in place.
  TableCall call() {
    return [this](std::uint8_t* buffer, std::uint32_t& size) {
      // A null buffer marks the size probe and is recorded as 0, whatever size was passed in.
      offered.push_back(buffer ? size : 0);
      // Each call consumes one step, so a script needs as many steps as calls made; front() on an
      // empty deque is undefined.
      const Step s = steps.front();
      steps.pop_front();
      if (buffer && s.result == 0) {
        // Here size still holds the caller's capacity, which bounds the fill; it is overwritten
        // afterwards. The byte pattern lets a test see that contents came through.
        for (std::uint32_t i = 0; i < std::min(s.size, size); ++i) buffer[i] = static_cast<std::uint8_t>(i);
      }
      size = s.size;
      return s.result;
    };
  }
};

TEST(ReadSizedTable, ProbesThenGrowsUntilTheTableFits) {
  ScriptedCall c;
  // The probe's own result is ignored; the table grows twice after it.
  c.steps = {{100, 87}, {300, 122}, {150, 122}, {120, 0}};
  const auto t = read_sized_table(c.call());
  ASSERT_TRUE(t.has_value());
  // The probe reports 100. At 100 the call asks for 300, more than double, so 300 is offered; at
  // 300 it asks for just 150, so doubling wins with 600. That call succeeds with 120 bytes, and
  // the table is trimmed to them.
  EXPECT_EQ(c.offered, (std::vector<std::uint32_t>{0, 100, 300, 600}));
  ASSERT_EQ(t->size(), 120u);
  EXPECT_EQ((*t)[119], 119);
  EXPECT_TRUE(c.steps.empty());
}

TEST(ReadSizedTable, SizesAndFailures) {
  {
    ScriptedCall c;  // no size reported: 8192
    c.steps = {{0, 122}, {0, 0}};
    const auto t = read_sized_table(c.call());
    EXPECT_EQ(c.offered, (std::vector<std::uint32_t>{0, 8192}));
    ASSERT_TRUE(t.has_value());
    // Success with size 0 is an empty table, not an error.
    EXPECT_TRUE(t->empty());
  }
  {
    ScriptedCall c;  // a written-back size beyond the buffer keeps the buffer's size
    c.steps = {{16, 122}, {64, 0}};
    const auto t = read_sized_table(c.call());
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->size(), 16u);
  }
  // Result 122 means the buffer was too small and leads to a retry; another nonzero result ends
  // the loop at once. The last code exceeds the signed 32-bit range, so the message must print it
  // unsigned.
  for (const std::uint32_t code : {50u, 87u, 3221225477u}) {
    ScriptedCall c;
    c.steps = {{16, 122}, {32, 122}, {64, code}};
    const auto t = read_sized_table(c.call());
    ASSERT_FALSE(t.has_value());
    EXPECT_EQ(t.error(), "GetExtendedTable failed: " + std::to_string(code));
  }
}

// The next size is the larger of twice the current one and the size asked for, capped at
// 0xFFFFFFFF. Doubling 0x7FFFFFFF still fits, but 0x80000000 would wrap to 0 without the cap.
TEST(ReadSizedTable, GrowthDoublesAndSaturates) {
  EXPECT_EQ(grown_table_size(4096, 100), 8192u);
  EXPECT_EQ(grown_table_size(4096, 10000), 10000u);
  EXPECT_EQ(grown_table_size(0x7FFFFFFF, 0), 0xFFFFFFFEu);
  EXPECT_EQ(grown_table_size(0x80000000u, 0), 0xFFFFFFFFu);
  EXPECT_EQ(grown_table_size(0xF0000000u, 5), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace pelvorn::platform
