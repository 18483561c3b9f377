/*
 * Guesses a country for a remote by fixed text rules, in a set order: the address, then service
 * stems anywhere in the host name, then its last three characters, then a few generic endings. The
 * first match decides, and with none the answer is nullopt. Both tables hold lower-case patterns,
 * so guess_country_for_domain lowers the name before it compares.
 */
#include "country/country.hpp"

#include "core/ip_address.hpp"
#include "core/text.hpp"

namespace pelvorn::country {

const std::array<CountryRow, 18> tld_country_table = {{
    {".uk", "United Kingdom", "GB"},
    {".de", "Germany", "DE"},
    {".fr", "France", "FR"},
    {".nl", "Netherlands", "NL"},
    {".jp", "Japan", "JP"},
    {".kr", "South Korea", "KR"},
    {".cn", "China", "CN"},
    {".ru", "Russia", "RU"},
    {".br", "Brazil", "BR"},
    {".au", "Australia", "AU"},
    {".ca", "Canada", "CA"},
    {".in", "India", "IN"},
    {".tr", "Turkey", "TR"},
    {".it", "Italy", "IT"},
    {".es", "Spain", "ES"},
    {".se", "Sweden", "SE"},
    {".ch", "Switzerland", "CH"},
    {".pl", "Poland", "PL"},
}};

const std::array<CountryRow, 17> service_stem_table = {{
    {"google.", "United States", "US"},
    {"gstatic.", "United States", "US"},
    {"youtube.", "United States", "US"},
    {"googlevideo.", "United States", "US"},
    {"doubleclick.", "United States", "US"},
    {"facebook.", "United States", "US"},
    {"amazonaws.", "United States", "US"},
    {"cloudfront.", "United States", "US"},
    {"microsoft.", "United States", "US"},
    {"windows.", "United States", "US"},
    {"discord.", "United States", "US"},
    {"cloudflare.", "United States", "US"},
    {"akamai.", "United States", "US"},
    {"fastly.", "United States", "US"},
    {"apple.", "United States", "US"},
    {"github.", "United States", "US"},
    {"steampowered.", "United States", "US"},
}};

bool is_local_address(std::string_view remote) {
  if (auto v4 = ip::parse_ipv4(remote)) {
    const auto& a = *v4;
    // The mask keeps the top four bits of the second byte, so 172.16 to 172.31 match: 31 & 0xF0 is
    // 16, 32 & 0xF0 is 32.
    return a[0] == 10 || a[0] == 127 || (a[0] == 169 && a[1] == 254) || (a[0] == 172 && (a[1] & 0xF0) == 16) ||
           (a[0] == 192 && a[1] == 168);
  }
  if (auto v6 = ip::parse_ipv6(remote)) {
    const auto& a = *v6;
    if ((a[0] & 0xFE) == 0xFC) return true;
    for (std::size_t i = 0; i < 15; ++i) {
      if (a[i] != 0) return false;
    }
    // With fifteen zero bytes before it, a last byte of 1 is ::1; the unspecified address ends in
    // 0 and gives false.
    return a[15] == 1;
  }
  return true;
}

std::optional<std::string> guess_country_for_domain(std::string_view remote, const std::optional<std::string>& domain) {
  if (is_local_address(remote)) return std::string("Local");
  if (!domain) return std::nullopt;
  const std::string name = text::ascii_lower(*domain);
  for (const auto& row : service_stem_table) {
    if (name.find(row.pattern) != std::string::npos) return std::string(row.name);
  }
  // Keeps the subtraction below from wrapping around on a shorter name.
  if (name.size() < 3) return std::nullopt;
  const std::string_view last3 = std::string_view(name).substr(name.size() - 3);
  for (const auto& row : tld_country_table) {
    if (last3 == row.pattern) return std::string(row.name);
  }
  if (name.ends_with(".com") || name.ends_with(".net") || name.ends_with(".io")) return std::string("United States");
  return std::nullopt;
}

}  // namespace pelvorn::country
