/*
 * Checks how rows of the TCP and UDP tables for IPv4 and IPv6 become connection records. A
 * collecting test fills fake tables, hands them to the collector with a fixed time and a process
 * lookup, and compares the records or error that come back. The tables are read first, in a fixed
 * order, and their owners are looked up afterwards; the result is sorted by process name and
 * remote port, with repeated ids dropped. A failing read ends the collection with its error. The
 * address formatter, whose text goes into the records, is tested first by itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "core/ip_address.hpp"
#include "fakes/fake_network_tables.hpp"
#include "monitor/collector.hpp"

namespace pelvorn::monitor {
namespace {

using platform::AddressFamily;
using platform::IpAddress;
using platform::TcpRow;
using platform::UdpRow;
namespace state = platform::tcp_state;

// The family is left at its default, which the tests below take to be IPv4. The braces fill four
// bytes and zero the rest of the array.
IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  IpAddress r;
  r.bytes = {a, b, c, d};
  return r;
}

// An IPv6 address from its eight groups.
IpAddress v6(std::array<std::uint16_t, 8> groups) {
  IpAddress r;
  r.family = AddressFamily::ipv6;
  for (int i = 0; i < 8; ++i) {
    // The high byte goes first, as in network order: group 0x2001 at index 0 becomes bytes 0x20,
    // 0x01.
    r.bytes[2 * i] = static_cast<std::uint8_t>(groups[i] >> 8);
    r.bytes[2 * i + 1] = static_cast<std::uint8_t>(groups[i]);
  }
  return r;
}

constexpr std::int64_t kNow = 1'700'000'000'123;

// Pid 4 has no path, and pids 300 and 900 are left out on purpose so that tests can see the
// fallback name. "Zeta" and "alpha" differ in the case of their first letter, which tells byte
// order from a case-blind sort.
const process::ProcessTable kProcesses = process::make_process_table({
    {4, "System", std::nullopt},
    {100, "alpha", "/opt/alpha/alpha"},
    {200, "Zeta", "C:\\Zeta\\Zeta.exe"},
});

// A lookup that answers from a fixed table.
ProcessLookup from(const process::ProcessTable& table) {
  // The table is captured by value, so the lookup may outlive the argument. It ignores the pids it
  // is asked for and returns the whole table.
  return [table](std::span<const std::uint32_t>) { return table; };
}

CollectResult collect(fakes::FakeNetworkTables& tables) { return collect_live_connections(kNow, tables, from(kProcesses)); }

TEST(AddressText, Ipv4AndRfc5952Ipv6) {
  struct Case {
    IpAddress address;
    const char* text;
  };
  // In the dotted form the last two groups give four decimal bytes: 0xc000, 0x0201 reads
  // 192.0.2.1. It appears just behind the ::ffff prefix; other addresses with the same last groups
  // stay in hex, such as 64:ff9b::c000:201.
  const Case cases[] = {
      {v4(0, 0, 0, 0), "0.0.0.0"},
      {v4(192, 168, 1, 10), "192.168.1.10"},
      {v4(255, 255, 255, 255), "255.255.255.255"},
      {v4(10, 0, 100, 7), "10.0.100.7"},
      {v6({0, 0, 0, 0, 0, 0, 0, 0}), "::"},
      {v6({0, 0, 0, 0, 0, 0, 0, 1}), "::1"},
      {v6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}), "2001:db8::1"},
      {v6({0x2001, 0xdb8, 0, 1, 1, 1, 1, 1}), "2001:db8:0:1:1:1:1:1"},       // one zero group stays 0
      {v6({0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}), "2001:db8::1:0:0:1"},          // first of equal runs
      {v6({0x2001, 0, 0, 1, 0, 0, 0, 1}), "2001:0:0:1::1"},                  // the longest run
      {v6({0xfe80, 0, 0, 0, 0x1ff, 0xfe23, 0x4567, 0x890a}), "fe80::1ff:fe23:4567:890a"},
      {v6({0xABCD, 0x00EF, 0, 0, 0, 0, 0, 0}), "abcd:ef::"},
      {v6({0, 0, 0, 0, 0, 0xffff, 0xc000, 0x0201}), "::ffff:192.0.2.1"},
      {v6({0, 0, 0, 0, 0, 0xffff, 0, 0}), "::ffff:0.0.0.0"},
      {v6({0, 0, 0, 0, 0, 0, 0x0102, 0x0304}), "::102:304"},  // IPv4-compatible: no dotted form
      {v6({0, 0, 0, 0, 1, 0xffff, 0x0102, 0x0304}), "::1:ffff:102:304"},
      {v6({0x64, 0xff9b, 0, 0, 0, 0, 0xc000, 0x0201}), "64:ff9b::c000:201"},
      {v6({1, 2, 3, 4, 5, 6, 7, 8}), "1:2:3:4:5:6:7:8"},
      {v6({1, 0, 2, 0, 3, 0, 4, 0}), "1:0:2:0:3:0:4:0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(address_text(c.address), c.text);
    // Every text reads back to the same address.
    if (c.address.family == AddressFamily::ipv6) {
      // Comparing all the bytes shows that the shortened text loses nothing, wherever the "::"
      // stands.
      EXPECT_EQ(ip::parse_ipv6(c.text), c.address.bytes) << c.text;
    } else {
      // This local hides the v4 helper inside the branch.
      const auto v4 = ip::parse_ipv4(c.text);
      ASSERT_TRUE(v4.has_value()) << c.text;
      // The parsed value covers just the leading bytes of the stored array, so its own length sets
      // how many are compared.
      EXPECT_TRUE(std::equal(v4->begin(), v4->end(), c.address.bytes.begin())) << c.text;
    }
  }
}

TEST(CollectLiveConnections, KeepsListenSynSentAndEstablishedWithTheirDirections) {
  struct Expected {
    const char* remote;
    std::uint16_t remote_port;
    Direction direction;
  };
  // An empty expected means that the collector must drop the row; otherwise it holds the remote
  // end and direction the record must show, which for a listener differ from the row's own values.
  struct Case {
    std::uint32_t state;
    IpAddress remote;
    std::uint16_t remote_port;
    std::optional<Expected> expected;
  };
  const auto far4 = v4(93, 184, 216, 34);
  const auto far6 = v6({0x2606, 0x2800, 0x220, 1, 0, 0, 0, 0x5});
  const Case cases[] = {
      {state::listen, far4, 443, Expected{"0.0.0.0", 0, Direction::inbound}},
      {state::listen, far6, 443, Expected{"::", 0, Direction::inbound}},
      {state::established, far4, 443, Expected{"93.184.216.34", 443, Direction::outbound}},
      {state::established, far6, 443, Expected{"2606:2800:220:1::5", 443, Direction::outbound}},
      {state::syn_sent, far4, 80, Expected{"93.184.216.34", 80, Direction::outbound}},
      {state::syn_sent, far4, 0, Expected{"93.184.216.34", 0, Direction::inbound}},
      {state::established, v4(0, 0, 0, 0), 80, Expected{"0.0.0.0", 80, Direction::inbound}},
      {state::established, v6({}), 80, Expected{"::", 80, Direction::inbound}},
      {state::established, v6({0, 0, 0, 0, 0, 0xffff, 0x0a00, 0x0009}), 53,
       Expected{"::ffff:10.0.0.9", 53, Direction::outbound}},
      {state::closed, far4, 443, std::nullopt},
      {state::syn_rcvd, far4, 443, std::nullopt},
      {state::fin_wait1, far4, 443, std::nullopt},
      {state::fin_wait2, far6, 443, std::nullopt},
      {state::close_wait, far4, 443, std::nullopt},
      {state::closing, far4, 443, std::nullopt},
      {state::last_ack, far4, 443, std::nullopt},
      {state::time_wait, far6, 443, std::nullopt},
      {state::delete_tcb, far4, 443, std::nullopt},
      {0, far4, 443, std::nullopt},
      {99, far4, 443, std::nullopt},
  };
  for (const auto& c : cases) {
    const AddressFamily family = c.remote.family;
    // The local address must be of the remote's family, because a row goes into the table of one
    // family.
    const IpAddress local = family == AddressFamily::ipv4 ? v4(192, 168, 1, 2) : v6({0xfd00, 0, 0, 0, 0, 0, 0, 2});
    fakes::FakeNetworkTables tables;
    // The row reads state, local address and port, remote address and port, then the owner's pid.
    tables.set_tcp(family, {{c.state, local, 50000, c.remote, c.remote_port, 100}});
    const auto records = collect(tables);
    ASSERT_TRUE(records.has_value()) << records.error();
    // The trace names the failing case in the checks that follow it; the assertion above is
    // outside its reach.
    SCOPED_TRACE("state " + std::to_string(c.state) + " remote " + address_text(c.remote));
    if (!c.expected) {
      EXPECT_TRUE(records->empty());
      continue;
    }
    // This must stop the test on a wrong count, since front() on an empty vector is undefined.
    ASSERT_EQ(records->size(), 1u);
    const ConnectionRecord& r = records->front();
    EXPECT_EQ(r.remote_ip, c.expected->remote);
    EXPECT_EQ(r.remote_port, c.expected->remote_port);
    EXPECT_EQ(r.direction, c.expected->direction);
    EXPECT_EQ(r.protocol, Protocol::TCP);
    EXPECT_EQ(r.local_ip, address_text(local));
    EXPECT_EQ(r.local_port, 50000);
  }
}

TEST(CollectLiveConnections, BuildsWholeRecordsWithStableIds) {
  fakes::FakeNetworkTables tables;
  // The listener's row holds junk remote values, which are not used.
  tables.set_tcp(AddressFamily::ipv4, {{state::listen, v4(0, 0, 0, 0), 445, v4(1, 2, 3, 4), 99, 4}});
  // Both ends are loopback, yet the record is still outbound: the direction looks at zero values,
  // not at whether the peer is local.
  tables.set_tcp(AddressFamily::ipv6,
                 {{state::established, v6({0, 0, 0, 0, 0, 0, 0, 1}), 51000, v6({0, 0, 0, 0, 0, 0, 0, 1}), 8080, 200}});
  tables.set_udp(AddressFamily::ipv4, {{v4(127, 0, 0, 1), 5353, 100}});
  // Pid 900 is not in kProcesses, so its record gets the name "pid:900" and no path.
  tables.set_udp(AddressFamily::ipv6, {{v6({}), 5353, 900}});
  const auto records = collect(tables);
  ASSERT_TRUE(records.has_value()) << records.error();

  // Builds the expected record by hand instead of calling connection_record, so that a mistake in
  // that function can't hide in the expectation. Fields not set here keep their defaults.
  const auto record = [](std::string id, std::uint32_t pid, std::string name, std::optional<std::string> path,
                         std::string local, std::uint16_t local_port, std::string remote, std::uint16_t remote_port,
                         Protocol protocol, Direction direction) {
    ConnectionRecord r;
    r.id = std::move(id);
    r.timestamp = kNow;
    r.pid = pid;
    r.process_name = std::move(name);
    r.executable_path = std::move(path);
    r.local_ip = std::move(local);
    r.local_port = local_port;
    r.remote_ip = std::move(remote);
    r.remote_port = remote_port;
    r.protocol = protocol;
    r.direction = direction;
    return r;
  };
  // An id is protocol, local end, remote end and pid. IPv6 gets no brackets, so "::" with port
  // 5353 reads ":::5353". UDP rows have no remote end and show "*" and 0. The four records come
  // from four different tables and also happen to stand in name order: System, Zeta, alpha,
  // pid:900.
  const std::vector<ConnectionRecord> expected = {
      record("TCP-0.0.0.0:445-0.0.0.0:0-4", 4, "System", std::nullopt, "0.0.0.0", 445, "0.0.0.0", 0, Protocol::TCP,
             Direction::inbound),
      record("TCP-::1:51000-::1:8080-200", 200, "Zeta", "C:\\Zeta\\Zeta.exe", "::1", 51000, "::1", 8080,
             Protocol::TCP, Direction::outbound),
      record("UDP-127.0.0.1:5353-*:0-100", 100, "alpha", "/opt/alpha/alpha", "127.0.0.1", 5353, "*", 0,
             Protocol::UDP, Direction::outbound),
      record("UDP-:::5353-*:0-900", 900, "pid:900", std::nullopt, "::", 5353, "*", 0, Protocol::UDP,
             Direction::outbound),
  };
  EXPECT_EQ(*records, expected);
  EXPECT_EQ(tables.reads(), (std::vector<std::string>{"tcp4", "tcp6", "udp4", "udp6"}));
}

// The owners are looked up once, after every table has been read (so an
// owner that started while they were read is named), for each pid once
// however many rows it has, and never for pid 0; a pid the lookup leaves
// out keeps the fallback name.
TEST(CollectLiveConnections, OwnersAreLookedUpOnceAfterTheTablesForEachPidOnce) {
  fakes::FakeNetworkTables tables;
  // Pid 300 owns rows in this table and in the UDP one below, so asking once per pid has to hold
  // across tables and not just within one.
  tables.set_tcp(AddressFamily::ipv4, {{state::established, v4(10, 0, 0, 2), 40000, v4(1, 1, 1, 1), 443, 300},
                                       {state::established, v4(10, 0, 0, 2), 40001, v4(1, 1, 1, 1), 443, 300},
                                       {state::established, v4(10, 0, 0, 2), 40002, v4(1, 1, 1, 1), 443, 100}});
  // Pid 301 is asked for but not answered, and pid 0 must not be asked for at all.
  tables.set_udp(AddressFamily::ipv6, {{v6({}), 53, 301}, {v6({}), 68, 0}, {v6({}), 69, 300}});
  std::vector<std::vector<std::uint32_t>> asked;
  std::size_t reads_before_lookup = 0;
  const ProcessLookup lookup = [&](std::span<const std::uint32_t> pids) {
    asked.emplace_back(pids.begin(), pids.end());
    // Counts the reads made so far; 4 means that no table was left to read when the lookup ran.
    reads_before_lookup = tables.reads().size();
    return process::make_process_table({{100, "alpha", "/opt/alpha/alpha"}, {300, "late", "/usr/bin/late"}});
  };
  const auto records = collect_live_connections(kNow, tables, lookup);
  ASSERT_TRUE(records.has_value()) << records.error();
  ASSERT_EQ(asked.size(), 1u);
  // The order in which pids are asked for is not part of the contract, so it is sorted away.
  std::sort(asked[0].begin(), asked[0].end());
  EXPECT_EQ(asked[0], (std::vector<std::uint32_t>{100, 300, 301}));
  EXPECT_EQ(reads_before_lookup, 4u);
  std::map<std::string, std::pair<std::string, std::optional<std::string>>> names;
  // Keyed by id, so the checks below do not depend on the sort order. For an id that is missing,
  // operator[] adds an empty pair and the comparison fails without a crash.
  for (const auto& r : *records) names[r.id] = {r.process_name, r.executable_path};
  using Name = std::pair<std::string, std::optional<std::string>>;
  EXPECT_EQ(names["TCP-10.0.0.2:40000-1.1.1.1:443-300"], Name("late", "/usr/bin/late"));
  EXPECT_EQ(names["TCP-10.0.0.2:40001-1.1.1.1:443-300"], Name("late", "/usr/bin/late"));
  EXPECT_EQ(names["UDP-:::69-*:0-300"], Name("late", "/usr/bin/late"));
  EXPECT_EQ(names["TCP-10.0.0.2:40002-1.1.1.1:443-100"], Name("alpha", "/opt/alpha/alpha"));
  EXPECT_EQ(names["UDP-:::53-*:0-301"], Name("pid:301", std::nullopt));
  // Pid 0 is named "System" without any answer from the lookup.
  EXPECT_EQ(names["UDP-:::68-*:0-0"], Name("System", std::nullopt));

  // Only pid 0, or no rows at all: nothing is looked up.
  for (const std::vector<UdpRow>& rows : {std::vector<UdpRow>{{v4(0, 0, 0, 0), 68, 0}}, std::vector<UdpRow>{}}) {
    fakes::FakeNetworkTables system_only;
    system_only.set_udp(AddressFamily::ipv4, rows);
    ASSERT_TRUE(collect_live_connections(kNow, system_only, lookup).has_value());
  }
  // Still the single call from the first collection: the lookup appends to asked each time it
  // runs, so either later collection would have shown up here.
  EXPECT_EQ(asked.size(), 1u);
}

TEST(CollectLiveConnections, SortsByNameBytesThenRemotePortStablyAndDropsRepeatedIds) {
  fakes::FakeNetworkTables tables;
  const auto local = v4(10, 0, 0, 2);
  // One shared remote address, so that the port and the owner decide the order among the TCP rows.
  const auto far = v4(10, 0, 0, 1);
  tables.set_tcp(AddressFamily::ipv4, {
                                          {state::established, local, 40001, far, 443, 100},  // alpha :443
                                          {state::established, local, 40002, far, 80, 300},   // pid:300 :80
                                          {state::established, local, 40003, far, 80, 100},   // alpha :80
                                          {state::listen, local, 7000, far, 0, 100},          // alpha :0, first
                                          {state::established, local, 40004, far, 22, 200},   // Zeta :22
                                          {state::established, local, 40003, far, 80, 100},   // repeat of alpha :80
                                          {state::established, local, 40005, far, 9, 0},      // System :9
                                      });
  // The repeated 5353 row gives an id already seen. Port 5353 before 53 also shows that the local
  // port takes no part in the sort.
  tables.set_udp(AddressFamily::ipv4, {{local, 5353, 100}, {local, 5353, 100}, {local, 53, 100}});
  // Set after the UDP rows but read before them, so the IPv6 listener comes ahead of the UDP
  // records with the same name and remote port 0. It is the read order that counts, not the order
  // of these calls.
  tables.set_tcp(AddressFamily::ipv6, {{state::listen, v6({}), 7000, v6({}), 0, 100}});
  const auto records = collect(tables);
  ASSERT_TRUE(records.has_value()) << records.error();
  std::vector<std::string> ids;
  for (const auto& r : *records) ids.push_back(r.id);
  // "System" < "Zeta" < "alpha" < "pid:300" byte-wise; equal keys keep
  // table and row order (UDP 5353 before 53); repeats are gone.
  EXPECT_EQ(ids, (std::vector<std::string>{
                     "TCP-10.0.0.2:40005-10.0.0.1:9-0",
                     "TCP-10.0.0.2:40004-10.0.0.1:22-200",
                     "TCP-10.0.0.2:7000-0.0.0.0:0-100",
                     "TCP-:::7000-:::0-100",
                     "UDP-10.0.0.2:5353-*:0-100",
                     "UDP-10.0.0.2:53-*:0-100",
                     "TCP-10.0.0.2:40003-10.0.0.1:80-100",
                     "TCP-10.0.0.2:40001-10.0.0.1:443-100",
                     "TCP-10.0.0.2:40002-10.0.0.1:80-300",
                 }));
}

// Thousands of rows of owners some of whose names are equal (two "beta"
// processes), differ only in letter case or extend one another, with many
// repeated ids: the order and the kept records are those of a stable sort
// of every record by name and remote port that then keeps the first record
// of each id.
TEST(CollectLiveConnections, ManyRowsOfOwnersSharingNamesMatchAStableSortKeepingFirstIds) {
  // Byte-wise these sort as "Beta", "bet", "beta", "beta2": capitals come before small letters,
  // and a name comes before its own extensions. The two "beta" processes differ in pid and path,
  // so their rows must mix by remote port and row order, not be grouped by pid.
  const auto processes = process::make_process_table({{1, "beta", "/bin/beta"},
                                                       {2, "beta", "/opt/beta"},
                                                       {3, "Beta", std::nullopt},
                                                       {4, "bet", std::nullopt},
                                                       {5, "beta2", std::nullopt}});
  // Pids 1 and 2 stand twice to make rows of the shared name more frequent. Pid 77 is not in the
  // table and pid 0 is the system, so both fallback names take part.
  const std::uint32_t pids[] = {2, 1, 5, 0, 3, 4, 77, 1, 2};
  fakes::FakeNetworkTables tables;
  std::vector<TcpRow> tcp;
  std::vector<UdpRow> udp;
  std::uint32_t seed = 12345;
  const auto next = [&](std::uint32_t n) {
    // A linear congruential step with a fixed seed gives the same rows on every run. Unsigned
    // overflow is the intended modulus, and the shift drops the low bits, which repeat with short
    // periods.
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  for (int i = 0; i < 3000; ++i) {
    const std::uint32_t pid = pids[next(std::size(pids))];
    // Ports run from 0 to 39, so some established rows have remote port 0 and must come out
    // inbound.
    const auto port = static_cast<std::uint16_t>(next(40));  // few ports: equal keys and repeated ids
    const auto local = static_cast<std::uint16_t>(1000 + next(30));
    if (next(3) == 0) {
      udp.push_back({v4(10, 0, 0, 1), local, pid});
    } else {
      tcp.push_back({next(4) == 0 ? state::listen : state::established, v4(10, 0, 0, 1), local, v4(10, 0, 0, 9), port,
                     pid});
    }
  }
  tables.set_tcp(AddressFamily::ipv4, tcp);
  tables.set_udp(AddressFamily::ipv4, udp);
  const auto records = collect_live_connections(kNow, tables, from(processes));
  ASSERT_TRUE(records.has_value()) << records.error();

  // The plain model of the result: all records in table order, TCP before UDP, because a stable
  // sort leaves equal keys in this order.
  std::vector<ConnectionRecord> all;
  for (const auto& row : tcp) {
    const bool listen = row.state == state::listen;
    all.push_back(connection_record(kNow, row.pid, process::process_info_for_pid(processes, row.pid), Protocol::TCP,
                                    listen || row.remote_port == 0 ? Direction::inbound : Direction::outbound,
                                    "10.0.0.1", row.local_port,
                                    listen ? "0.0.0.0" : "10.0.0.9", listen ? 0 : row.remote_port));
  }
  for (const auto& row : udp) {
    all.push_back(connection_record(kNow, row.pid, process::process_info_for_pid(processes, row.pid), Protocol::UDP,
                                    Direction::outbound, "10.0.0.1", row.local_port, "*", 0));
  }
  std::stable_sort(all.begin(), all.end(), [](const ConnectionRecord& a, const ConnectionRecord& b) {
    // Compares as unsigned bytes without a locale, the same order the collector has to give.
    if (const int c = a.process_name.compare(b.process_name); c != 0) return c < 0;
    return a.remote_port < b.remote_port;
  });
  std::vector<ConnectionRecord> expected;
  std::set<std::string> seen;
  for (auto& r : all) {
    // Insert succeeds just for the first record with an id. Moving records out leaves empty shells
    // in all, but its size, used below, stays the same.
    if (seen.insert(r.id).second) expected.push_back(std::move(r));
  }
  // Guards the test data itself: without many repeats, the dropping of ids would hardly be tested.
  ASSERT_GT(all.size(), expected.size() + 1000) << "the rows should repeat ids";
  std::vector<std::string> ids, expected_ids;
  for (const auto& r : *records) ids.push_back(r.id);
  for (const auto& r : expected) expected_ids.push_back(r.id);
  // The ids are compared first because a difference in them is readable; the whole records follow
  // with a plain true or false, which avoids printing thousands of them.
  ASSERT_EQ(ids, expected_ids);
  EXPECT_TRUE(*records == expected);
}

TEST(CollectLiveConnections, FirstFailingTableEndsTheCollection) {
  // Each case lists the reads expected up to and including the failing one; no later table may be
  // touched.
  for (const auto& [transport, family, reads] :
       {std::tuple{"tcp", AddressFamily::ipv4, std::vector<std::string>{"tcp4"}},
        std::tuple{"tcp", AddressFamily::ipv6, std::vector<std::string>{"tcp4", "tcp6"}},
        std::tuple{"udp", AddressFamily::ipv4, std::vector<std::string>{"tcp4", "tcp6", "udp4"}},
        std::tuple{"udp", AddressFamily::ipv6, std::vector<std::string>{"tcp4", "tcp6", "udp4", "udp6"}}}) {
    fakes::FakeNetworkTables tables;
    // In the last three cases this listener has been read before the failure, so the check shows
    // that no partial list is returned.
    tables.set_tcp(AddressFamily::ipv4, {{state::listen, v4(0, 0, 0, 0), 445, v4(0, 0, 0, 0), 0, 4}});
    tables.fail(transport, family, "GetExtendedTable failed: 50");
    const auto records = collect(tables);
    ASSERT_FALSE(records.has_value());
    EXPECT_EQ(records.error(), "GetExtendedTable failed: 50");
    EXPECT_EQ(tables.reads(), reads);
  }
}

}  // namespace
}  // namespace pelvorn::monitor
