/*
 * Tables of texts check which IPv4 and IPv6 literals parse_ipv4 and parse_ipv6 accept, and a few
 * exact comparisons check the bytes they give.
 */
#include "core/ip_address.hpp"

#include <gtest/gtest.h>

namespace pelvorn::ip {
namespace {

TEST(IpAddress, Ipv4Literals) {
  // The whole text must be used: four decimal parts of 0 to 255, with no leading zero, sign, blank
  // or trailing character.
  const std::pair<const char*, bool> cases[] = {
      {"0.0.0.0", true},      {"255.255.255.255", true}, {"10.1.2.3", true},   {"256.1.1.1", false},
      {"1.2.3", false},       {"1.2.3.4.5", false},      {"01.2.3.4", false},  {"1.2.3.4 ", false},
      {" 1.2.3.4", false},    {"1..2.3", false},         {"1.2.3.", false},    {"", false},
      {"1.2.3.4a", false},    {"1000.1.1.1", false},     {"+1.2.3.4", false},  {"*", false},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(parse_ipv4(text).has_value(), ok) << text;
  EXPECT_EQ(parse_ipv4("192.168.0.10"), (Ipv4{192, 168, 0, 10}));
}

TEST(IpAddress, Ipv6Literals) {
  // A text needs eight groups, or fewer with a single "::" standing for the rest. A dotted IPv4
  // tail takes the last two places, so six groups may precede it but not seven.
  const std::pair<const char*, bool> cases[] = {
      {"::", true},
      {"::1", true},
      {"fe80::1", true},
      {"2001:DB8:0:0:8:800:200C:417A", true},
      {"1:2:3:4:5:6:7:8", true},
      {"1:2:3:4:5:6:7::", true},
      {"::ffff:192.0.2.1", true},
      {"1:2:3:4:5:6:1.2.3.4", true},
      {"1:2:3:4:5:6:7:8:9", false},
      {"1:2:3:4:5:6:7", false},
      {"1::2::3", false},
      {":::", false},
      {":1::2", false},
      {"1:", false},
      {"12345::", false},
      {"fe80::1%eth0", false},
      {"::g", false},
      {"1:2:3:4:5:6:7:1.2.3.4", false},
      {"::1.2.3.4:5", false},
      {"[::1]", false},
      {"", false},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(parse_ipv6(text).has_value(), ok) << text;
  EXPECT_EQ(parse_ipv6("fc00::1:2"), (Ipv6{0xfc, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2}));
  EXPECT_EQ(parse_ipv6("::ffff:1.2.3.4"), (Ipv6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 1, 2, 3, 4}));
  // Bytes are in network order: group 1 is 0, 1, and the bytes not listed are zero.
  EXPECT_EQ(parse_ipv6("1::"), (Ipv6{0, 1}));
}

}  // namespace
}  // namespace pelvorn::ip
