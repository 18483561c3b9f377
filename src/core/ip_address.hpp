#pragma once
// Strict parsing of IP address literals in their standard text forms:
// dotted-quad IPv4 (decimal octets, no leading zeros) and RFC 4291 IPv6
// (hex groups, one "::", optional dotted-quad tail, no zone index).

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace pelvorn::ip {

using Ipv4 = std::array<std::uint8_t, 4>;
using Ipv6 = std::array<std::uint8_t, 16>;

std::optional<Ipv4> parse_ipv4(std::string_view s);
std::optional<Ipv6> parse_ipv6(std::string_view s);

// True when s is an IPv4 or IPv6 address literal.
bool is_ip_literal(std::string_view s);

}  // namespace pelvorn::ip
