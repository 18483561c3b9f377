#pragma once
// The public address and its location, asked of a public IP-geolocation
// service over plain HTTP/1.0.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelvorn::netinfo {

// Result of one lookup. latitude and longitude are both present or both
// absent.
struct GeoLookup {
  std::string wan_ip{};
  std::optional<std::string> city{};
  std::optional<std::string> region{};
  std::optional<std::string> country{};
  std::optional<std::string> country_code{};
  std::optional<std::string> continent{};
  std::optional<double> latitude{};
  std::optional<double> longitude{};

  bool operator==(const GeoLookup&) const = default;
};

// Where the service is. The program uses the build's host on port 80;
// tests point it at a loopback server.
struct GeoEndpoint {
  std::string host;
  std::uint16_t port = 80;
  // Of connecting, and of each read and write (shortened to what is left of
  // the deadline).
  std::chrono::milliseconds timeout{4000};
  // Of one refresh, however many exchanges it makes (and of an exchange
  // made on its own): an answer that trickles in is given up on once this
  // has passed.
  std::chrono::milliseconds deadline{10'000};

  // The build's geolocation service on port 80 with 4-second time-outs and
  // a 10-second deadline.
  static GeoEndpoint service();
};

// The moment by which an exchange has to be over.
using GeoDeadline = std::chrono::steady_clock::time_point;

inline constexpr std::size_t kWanIpLimit = 1024;
inline constexpr std::size_t kGeoJsonLimit = 4096;

// One GET of `path`: the first IPv4 address of the host, connect, read and
// write time-outs, the answer read in 512-byte pieces until it ends, fails or
// holds more than max_bytes (so at most max_bytes + 512 bytes), invalid
// UTF-8 replaced. Gives the trimmed text between the first "\r\n\r\n" and
// the next one (or the end), or nothing on any failure, a missing separator
// included. The status line is not looked at.
// The exchange ends by `give_up` (by default the endpoint's deadline from
// now): it is not begun once that has passed, each wait is cut to what is
// left, and an answer unfinished by then is a failure.
std::optional<std::string> geo_http_get(const GeoEndpoint& endpoint, std::string_view path, std::size_t max_bytes,
                                        std::optional<GeoDeadline> give_up = std::nullopt);

// "/ip": the first line of the body, trimmed, when it is a strict IPv4
// address; only wan_ip is set.
std::optional<GeoLookup> fetch_wan_ip(const GeoEndpoint& endpoint, std::optional<GeoDeadline> give_up = std::nullopt);
// "/json": the full lookup (see parse_geo_body).
std::optional<GeoLookup> fetch_geo_info(const GeoEndpoint& endpoint,
                                        std::optional<GeoDeadline> give_up = std::nullopt);

// The body rules of the two lookups, without the exchange.
std::optional<GeoLookup> parse_wan_ip_body(std::string_view body);
// One JSON value, only white space after it. From an object: "ip" (string,
// an IPv4 or IPv6 address once trimmed; required), "city" and "region"
// (trimmed, empty gives absent), "country" (a two-byte code, upper-cased),
// "loc" ("lat,lon", both in range or neither). Values that are not strings
// count as missing; other keys are ignored.
std::optional<GeoLookup> parse_geo_body(std::string_view body);

// Four decimal parts 0..255 joined by dots, one to three digits each, no
// leading zero (a lone 0 allowed), no sign, at most 15 characters.
bool is_strict_ipv4(std::string_view s);

// The English name of 54 common two-letter codes (exact match after
// upper-casing); nothing for other codes.
std::optional<std::string_view> country_name_for_code(std::string_view code);
// One of seven continent names for 147 codes; nothing for other codes.
std::optional<std::string_view> continent_for_code(std::string_view code);

}  // namespace pelvorn::netinfo
