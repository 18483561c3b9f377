/*
 * Turns address text into bytes, most significant first, and takes a string only when the whole of
 * it is one literal. Both parsers walk an index through the text and return nullopt at the first
 * thing that does not fit. parse_ipv6 collects its groups on either side of the "::" and places
 * them once their number is known; it hands a dotted ending to parse_ipv4, so that ending obeys
 * the same octet rules.
 */
#include "core/ip_address.hpp"

#include <cstddef>

namespace pelvorn::ip {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<Ipv4> parse_ipv4(std::string_view s) {
  Ipv4 out{};
  std::size_t i = 0;
  for (std::size_t octet = 0; octet < 4; ++octet) {
    if (octet > 0) {
      if (i >= s.size() || s[i] != '.') return std::nullopt;
      ++i;
    }
    const std::size_t start = i;
    unsigned value = 0;
    // Stopping after three digits keeps value at 999 or less. A fourth digit is left for the '.'
    // test of the next octet, or for the length test at the end, to refuse.
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 3) {
      value = value * 10 + static_cast<unsigned>(s[i] - '0');
      ++i;
    }
    const std::size_t digits = i - start;
    if (digits == 0 || value > 255 || (digits > 1 && s[start] == '0')) return std::nullopt;
    out[octet] = static_cast<std::uint8_t>(value);
  }
  if (i != s.size()) return std::nullopt;
  return out;
}

std::optional<Ipv6> parse_ipv6(std::string_view s) {
  // Groups before and after the "::" (if any), as 16-bit values.
  std::array<std::uint16_t, 8> head{};
  std::array<std::uint16_t, 8> tail{};
  std::size_t head_n = 0;
  std::size_t tail_n = 0;
  bool compressed = false;
  std::optional<Ipv4> v4_tail;

  std::size_t i = 0;
  if (s.starts_with("::")) {
    compressed = true;
    i = 2;
  } else if (s.starts_with(":")) {
    return std::nullopt;
  }
  // Starts false after a leading "::", so "::" alone passes, and true otherwise, so an empty
  // string fails.
  bool need_group = !compressed;  // after a single ':' another group must follow
  while (i < s.size()) {
    auto& groups = compressed ? tail : head;
    auto& count = compressed ? tail_n : head_n;
    // A dotted-quad may only end the address.
    const std::size_t next_colon = s.find(':', i);
    const std::string_view piece = s.substr(i, next_colon == std::string_view::npos ? s.size() - i : next_colon - i);
    if (next_colon == std::string_view::npos && piece.find('.') != std::string_view::npos) {
      v4_tail = parse_ipv4(piece);
      // The dotted quad takes the room of two groups.
      if (!v4_tail || head_n + tail_n + 2 > 8) return std::nullopt;
      i = s.size();
      need_group = false;
      break;
    }
    // An empty piece comes from a third colon, as in "1:::2". Four hex digits at most keep value
    // within 16 bits.
    if (piece.empty() || piece.size() > 4) return std::nullopt;
    unsigned value = 0;
    for (char c : piece) {
      const int d = hex_digit(c);
      if (d < 0) return std::nullopt;
      value = value * 16 + static_cast<unsigned>(d);
    }
    if (head_n + tail_n >= 8) return std::nullopt;
    groups[count++] = static_cast<std::uint16_t>(value);
    i += piece.size();
    need_group = false;
    if (i == s.size()) break;
    // s[i] == ':'
    if (i + 1 < s.size() && s[i + 1] == ':') {
      if (compressed) return std::nullopt;
      compressed = true;
      i += 2;
    } else {
      ++i;
      need_group = true;
    }
  }
  if (need_group) return std::nullopt;

  const std::size_t total = head_n + tail_n + (v4_tail ? 2 : 0);
  // A "::" must stand for at least one group, hence at most 7 written ones.
  if (compressed ? total > 7 : total != 8) return std::nullopt;

  Ipv6 out{};
  std::size_t pos = 0;
  for (std::size_t g = 0; g < head_n; ++g) {
    out[pos++] = static_cast<std::uint8_t>(head[g] >> 8);
    out[pos++] = static_cast<std::uint8_t>(head[g]);
  }
  pos = 16 - 2 * tail_n - (v4_tail ? 4 : 0);
  for (std::size_t g = 0; g < tail_n; ++g) {
    out[pos++] = static_cast<std::uint8_t>(tail[g] >> 8);
    out[pos++] = static_cast<std::uint8_t>(tail[g]);
  }
  if (v4_tail) {
    for (std::uint8_t b : *v4_tail) out[pos++] = b;
  }
  return out;
}

bool is_ip_literal(std::string_view s) { return parse_ipv4(s).has_value() || parse_ipv6(s).has_value(); }

}  // namespace pelvorn::ip
