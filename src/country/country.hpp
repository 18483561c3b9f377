#pragma once
// Country guess from a remote address and its host name, without any
// geolocation database: private and loopback remotes are "Local", names of a
// fixed set of large US-based services and names under .com, .net and .io
// are "United States", and eighteen country-code top-level domains name
// their country. The same tables turn a stored country name back into its
// two-letter code.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace pelvorn::country {

struct CountryRow {
  std::string_view pattern;  // a ".xx" suffix, or a service stem ending in "."
  std::string_view name;
  std::string_view code;
};

extern const std::array<CountryRow, 18> tld_country_table;
extern const std::array<CountryRow, 17> service_stem_table;

// True when the text is not an IP address literal, or is an address in
// 10/8, 127/8, 169.254/16, 172.16/12, 192.168/16, or ::1 or fc00::/7.
// The unspecified addresses and IPv6 link-local addresses are not local.
bool is_local_address(std::string_view remote);

// "Local" for a local remote (even with a domain), else the country named by
// the domain, if any. Always a country name, never a code.
std::optional<std::string> guess_country_for_domain(std::string_view remote, const std::optional<std::string>& domain);

}  // namespace pelvorn::country
