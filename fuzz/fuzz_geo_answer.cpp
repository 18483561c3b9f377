// Fuzzes the reading of the geolocation service's answers (the "/json"
// object and the "/ip" line), which come from the network over plain HTTP.
// A lookup that reads holds only well-formed values, and the "/json" members
// it took are the ones the reference parser (nlohmann-json) sees, which
// refuses only documents holding a number beyond double's range, in a
// member the lookup skips.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "reference_json.hpp"

#include "core/ip_address.hpp"
#include "core/text.hpp"
#include "netinfo/geo_lookup.hpp"

namespace {

using nlohmann::json;
using pelvorn::netinfo::GeoLookup;

bool trimmed_non_empty(const std::optional<std::string>& s) {
  return !s || (!s->empty() && pelvorn::text::trim(*s) == *s);
}

// The string member the reference sees at `name`; none when absent or not a
// string.
std::optional<std::string> string_member(const json& doc, const char* name) {
  const auto it = doc.find(name);
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

void check_lookup(const GeoLookup& g) {
  if (g.wan_ip.empty() || !pelvorn::ip::is_ip_literal(g.wan_ip)) __builtin_trap();
  if (!trimmed_non_empty(g.city) || !trimmed_non_empty(g.region)) __builtin_trap();
  if (g.latitude.has_value() != g.longitude.has_value()) __builtin_trap();
  if (g.latitude && !(std::fabs(*g.latitude) <= 90.0 && std::fabs(*g.longitude) <= 180.0)) __builtin_trap();
  if (g.country_code) {
    if (g.country_code->size() != 2 || pelvorn::text::ascii_upper(*g.country_code) != *g.country_code) __builtin_trap();
    if (!g.country) __builtin_trap();
  } else if (g.country || g.continent) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);

  if (const auto wan = pelvorn::netinfo::parse_wan_ip_body(body)) {
    if (!pelvorn::netinfo::is_strict_ipv4(wan->wan_ip) || wan->city || wan->latitude) __builtin_trap();
  }

  const auto lookup = pelvorn::netinfo::parse_geo_body(body);
  if (!lookup) return 0;
  check_lookup(*lookup);

  const auto read = read_reference(body);
  if (!read.value) {
    if (!read.number_overflow) __builtin_trap();
    return 0;
  }
  const json& reference = *read.value;
  if (!reference.is_object()) __builtin_trap();
  const auto ip = string_member(reference, "ip");
  if (!ip || pelvorn::text::trim(*ip) != lookup->wan_ip) __builtin_trap();
  const auto trimmed = [&](const char* name) -> std::optional<std::string> {
    const auto s = string_member(reference, name);
    if (!s || pelvorn::text::trim(*s).empty()) return std::nullopt;
    return std::string(pelvorn::text::trim(*s));
  };
  if (trimmed("city") != lookup->city || trimmed("region") != lookup->region) __builtin_trap();
  const auto country = trimmed("country");
  const bool two_letters = country && country->size() == 2;
  if (two_letters != lookup->country_code.has_value()) __builtin_trap();
  if (!string_member(reference, "loc") && lookup->latitude) __builtin_trap();
  return 0;
}
