// The two Linux readers of the interface counters, the kernel's link dump
// and /sys/class/net, must count the same interfaces the same way: one
// table of interfaces is written as sysfs folders and as the link messages
// the kernel sends, and both readers must give the same rows. On the
// machine itself the dump must agree with /sys.

#include <linux/if.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if_arp.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <optional>

#include "platform/interface_counters.hpp"
#include "support/temp_dir.hpp"

namespace pelvorn::platform {
namespace {

using pelvorn::testing::TempDir;

struct Link {
  std::string name;
  int index = 2;
  unsigned type = ARPHRD_ETHER;
  std::string operstate;  // as /sys writes it; absent from the message when empty
  unsigned flags = IFF_UP;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> bytes;  // (rx, tx); none: unreadable
};

std::uint8_t operstate_code(const std::string& text) {
  static const char* const kNames[] = {"unknown", "notpresent", "down", "lowerlayerdown", "testing", "dormant", "up"};
  for (std::uint8_t i = 0; i < 7; ++i) {
    if (text == kNames[i]) return i;
  }
  return IF_OPER_UNKNOWN;
}

void write(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p) << text << "\n";
}

void write_sysfs(const std::filesystem::path& class_net, const Link& l) {
  const auto base = class_net / l.name;
  char flags[16];
  std::snprintf(flags, sizeof flags, "0x%x", l.flags);
  write(base / "ifindex", std::to_string(l.index));
  write(base / "type", std::to_string(l.type));
  write(base / "operstate", l.operstate.empty() ? "unknown" : l.operstate);
  write(base / "flags", flags);
  if (l.bytes) {
    write(base / "statistics" / "rx_bytes", std::to_string(l.bytes->first));
    write(base / "statistics" / "tx_bytes", std::to_string(l.bytes->second));
  }
}

void append_attribute(std::vector<char>& out, unsigned short type, const void* data, std::size_t size) {
  rtattr head{};
  head.rta_type = type;
  head.rta_len = static_cast<unsigned short>(RTA_LENGTH(size));
  const std::size_t at = out.size();
  out.resize(at + RTA_SPACE(size));
  std::memcpy(out.data() + at, &head, sizeof head);
  std::memcpy(out.data() + at + RTA_LENGTH(0), data, size);
}

// One RTM_NEWLINK message as the kernel sends it for the link.
std::vector<char> link_message(const Link& l) {
  std::vector<char> body(NLMSG_ALIGN(sizeof(ifinfomsg)));
  ifinfomsg info{};
  info.ifi_family = AF_UNSPEC;
  info.ifi_type = static_cast<unsigned short>(l.type);
  info.ifi_index = l.index;
  info.ifi_flags = l.flags;
  std::memcpy(body.data(), &info, sizeof info);
  append_attribute(body, IFLA_IFNAME, l.name.c_str(), l.name.size() + 1);
  if (!l.operstate.empty()) {
    const std::uint8_t code = operstate_code(l.operstate);
    append_attribute(body, IFLA_OPERSTATE, &code, 1);
  }
  const std::uint32_t mtu = 1500;
  append_attribute(body, IFLA_MTU, &mtu, sizeof mtu);
  if (l.bytes) {
    rtnl_link_stats64 stats{};
    stats.rx_bytes = l.bytes->first;
    stats.tx_bytes = l.bytes->second;
    stats.rx_packets = 7;
    append_attribute(body, IFLA_STATS64, &stats, sizeof stats);
  }
  nlmsghdr head{};
  head.nlmsg_type = RTM_NEWLINK;
  head.nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(body.size()));
  head.nlmsg_flags = NLM_F_MULTI;
  std::vector<char> out(NLMSG_SPACE(body.size()));
  std::memcpy(out.data(), &head, sizeof head);
  std::memcpy(out.data() + NLMSG_LENGTH(0), body.data(), body.size());
  return out;
}

std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t>> rows_of(const std::vector<InterfaceCounters>& rows) {
  std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t>> out;
  for (const auto& r : rows) out.emplace_back(r.key, r.in_octets, r.out_octets);
  return out;
}

TEST(LinuxInterfaceReaders, TheLinkDumpAndSysfsCountTheSameInterfaces) {
  const std::vector<Link> links = {
      {"wlan0", 3, ARPHRD_ETHER, "up", IFF_UP | IFF_RUNNING, {{1000, 200}}},
      {"eth0", 2, ARPHRD_ETHER, "up", IFF_UP, {{0xFFFF'FFFF'0000'0001ULL, 5}}},  // past 32 bits
      {"lo", 1, ARPHRD_LOOPBACK, "unknown", IFF_UP | IFF_LOOPBACK, {{5000, 5000}}},
      {"tun0", 9, ARPHRD_NONE, "unknown", IFF_UP | IFF_POINTOPOINT, {{300, 40}}},  // no link state, up
      {"tun1", 10, ARPHRD_NONE, "unknown", IFF_POINTOPOINT, {{7, 7}}},              // no link state, down
      {"ppp0", 11, ARPHRD_PPP, "", IFF_UP, {{11, 12}}},  // no state given: as unknown
      {"ifb0", 4, ARPHRD_ETHER, "down", 0, {{9, 9}}},
      {"usb0", 5, ARPHRD_ETHER, "dormant", IFF_UP, {{9, 9}}},
      {"wwan0", 6, ARPHRD_ETHER, "lowerlayerdown", IFF_UP, {{9, 9}}},
      {"broken", 7, ARPHRD_ETHER, "up", IFF_UP, std::nullopt},  // counters unreadable: skipped
  };
  TempDir dir;
  std::vector<char> messages;
  for (const auto& l : links) {
    write_sysfs(dir.path(), l);
    const auto m = link_message(l);
    messages.insert(messages.end(), m.begin(), m.end());
  }
  // The dump also carries other messages; they count for nothing.
  nlmsghdr other{};
  other.nlmsg_type = RTM_NEWADDR;
  other.nlmsg_len = NLMSG_LENGTH(0);
  messages.insert(messages.end(), reinterpret_cast<const char*>(&other),
                  reinterpret_cast<const char*>(&other) + NLMSG_SPACE(0));

  using Row = std::tuple<std::string, std::uint64_t, std::uint64_t>;
  const std::vector<Row> expected = {
      {"eth0#2", 0xFFFF'FFFF'0000'0001ULL, 5}, {"ppp0#11", 11, 12}, {"tun0#9", 300, 40}, {"wlan0#3", 1000, 200}};
  auto sysfs = read_interface_counters_at(dir.path());
  ASSERT_TRUE(sysfs) << sysfs.error();
  // sysfs has no "no state" file: ppp0 is written "unknown" there.
  EXPECT_EQ(rows_of(*sysfs), expected);
  EXPECT_EQ(rows_of(interface_counters_from_link_messages(messages)), expected);
}

TEST(LinuxInterfaceReaders, AMessageCutShortOrMalformedCountsForNothing) {
  const Link eth{"eth0", 2, ARPHRD_ETHER, "up", IFF_UP, {{10, 20}}};
  const auto whole = link_message(eth);
  for (std::size_t cut : {std::size_t{0}, std::size_t{8}, NLMSG_LENGTH(sizeof(ifinfomsg)), whole.size() - 8}) {
    std::vector<char> m(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_TRUE(interface_counters_from_link_messages(m).empty()) << "cut at " << cut;
  }
  // An attribute claiming more than the message holds ends the walk.
  auto bad = whole;
  rtattr first;
  const std::size_t at = NLMSG_LENGTH(NLMSG_ALIGN(sizeof(ifinfomsg)));
  std::memcpy(&first, bad.data() + at, sizeof first);
  first.rta_len = 0xFFFF;
  std::memcpy(bad.data() + at, &first, sizeof first);
  EXPECT_TRUE(interface_counters_from_link_messages(bad).empty());
  EXPECT_EQ(interface_counters_from_link_messages(whole).size(), 1u);
}

TEST(LinuxInterfaceReaders, OnThisMachineTheDumpAgreesWithSysfs) {
  auto before = read_interface_counters_at("/sys/class/net");
  auto dump = read_interface_counters_from_kernel();
  auto after = read_interface_counters_at("/sys/class/net");
  ASSERT_TRUE(before && dump && after);
  ASSERT_EQ(dump->size(), before->size());
  for (std::size_t i = 0; i < dump->size(); ++i) {
    const auto& d = (*dump)[i];
    EXPECT_EQ(d.key, (*before)[i].key);
    // Counters only grow, and the dump was taken between the two reads.
    EXPECT_GE(d.in_octets, (*before)[i].in_octets) << d.key;
    EXPECT_LE(d.in_octets, (*after)[i].in_octets) << d.key;
    EXPECT_GE(d.out_octets, (*before)[i].out_octets) << d.key;
    EXPECT_LE(d.out_octets, (*after)[i].out_octets) << d.key;
  }
  auto chosen = read_interface_counters();
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->size(), dump->size());
}

std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// The dump keeps one socket for the program's run: reading after reading,
// from several threads at once, each answer is whole (the same interfaces
// as /sys, none twice, none left over from an earlier answer) and no
// descriptor is left open per reading.
TEST(LinuxInterfaceReaders, RepeatedDumpsAreWholeAndHoldOneSocket) {
  auto sysfs = read_interface_counters_at("/sys/class/net");
  ASSERT_TRUE(sysfs);
  std::vector<std::string> keys;
  for (const auto& row : *sysfs) keys.push_back(row.key);
  ASSERT_TRUE(read_interface_counters_from_kernel());  // the socket is open from here on
  const std::size_t descriptors = open_descriptors();

  const auto read_many = [&](int times, std::vector<std::string>& failures) {
    for (int i = 0; i < times; ++i) {
      auto dump = read_interface_counters_from_kernel();
      if (!dump) {
        failures.push_back(dump.error());
        continue;
      }
      std::vector<std::string> got;
      for (const auto& row : *dump) got.push_back(row.key);
      if (got != keys) failures.push_back("reading " + std::to_string(i) + ": other interfaces");
    }
  };
  std::vector<std::string> failures[3];
  {
    std::jthread a(read_many, 50, std::ref(failures[0]));
    std::jthread b(read_many, 50, std::ref(failures[1]));
    read_many(50, failures[2]);
  }
  for (const auto& f : failures) EXPECT_THAT(f, ::testing::IsEmpty());
  EXPECT_EQ(open_descriptors(), descriptors);
}

}  // namespace
}  // namespace pelvorn::platform
