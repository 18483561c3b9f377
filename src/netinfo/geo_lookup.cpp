/*
 * Asks a geolocation service for the public address over a plain socket and turns the answer into
 * a GeoLookup. The two fetch functions run one exchange through geo_http_get and hand the body to
 * their parser, so the parsers can be used without a network. The JSON path first collects the
 * string members, then checks each one and derives the country and continent names from two sorted
 * tables. Failure at any stage comes back as an empty optional without a reason. Nothing here is
 * shared between calls; the only limit carried from step to step is the deadline.
 */
#include "netinfo/geo_lookup.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <span>

#include "core/ip_address.hpp"
#include "core/json_reader.hpp"
#include "core/text.hpp"
#include "platform/sockets.hpp"

#ifndef PELVORN_GEO_SERVICE_HOST
// Used only when the build does not define its own host.
#define PELVORN_GEO_SERVICE_HOST "ipinfo.io"
#endif

namespace pelvorn::netinfo {

namespace {

struct CodeName {
  std::string_view code;
  std::string_view name;
};

// Sorted by code.
constexpr CodeName kCountryNames[] = {
    {"AE", "United Arab Emirates"},
    {"AR", "Argentina"},
    {"AT", "Austria"},
    {"AU", "Australia"},
    {"BD", "Bangladesh"},
    {"BE", "Belgium"},
    {"BR", "Brazil"},
    {"CA", "Canada"},
    {"CH", "Switzerland"},
    {"CL", "Chile"},
    {"CN", "China"},
    {"CO", "Colombia"},
    {"CZ", "Czechia"},
    {"DE", "Germany"},
    {"DK", "Denmark"},
    {"EG", "Egypt"},
    {"ES", "Spain"},
    {"FI", "Finland"},
    {"FR", "France"},
    {"GB", "United Kingdom"},
    {"GR", "Greece"},
    {"HK", "Hong Kong"},
    {"HU", "Hungary"},
    {"ID", "Indonesia"},
    {"IE", "Ireland"},
    {"IL", "Israel"},
    {"IN", "India"},
    {"IT", "Italy"},
    {"JP", "Japan"},
    {"KE", "Kenya"},
    {"KR", "South Korea"},
    {"MX", "Mexico"},
    {"MY", "Malaysia"},
    {"NG", "Nigeria"},
    {"NL", "Netherlands"},
    {"NO", "Norway"},
    {"NZ", "New Zealand"},
    {"PE", "Peru"},
    {"PH", "Philippines"},
    {"PK", "Pakistan"},
    {"PL", "Poland"},
    {"PT", "Portugal"},
    {"RO", "Romania"},
    {"RU", "Russia"},
    {"SA", "Saudi Arabia"},
    {"SE", "Sweden"},
    {"SG", "Singapore"},
    {"TH", "Thailand"},
    {"TR", "Turkey"},
    {"TW", "Taiwan"},
    {"UA", "Ukraine"},
    {"US", "United States"},
    {"VN", "Vietnam"},
    {"ZA", "South Africa"},
};

// Sorted by code.
constexpr CodeName kContinents[] = {
    {"AE", "Asia"},
    {"AF", "Asia"},
    {"AL", "Europe"},
    {"AO", "Africa"},
    {"AQ", "Antarctica"},
    {"AR", "South America"},
    {"AT", "Europe"},
    {"AU", "Oceania"},
    {"BA", "Europe"},
    {"BB", "North America"},
    {"BD", "Asia"},
    {"BE", "Europe"},
    {"BG", "Europe"},
    {"BH", "Asia"},
    {"BN", "Asia"},
    {"BO", "South America"},
    {"BR", "South America"},
    {"BS", "North America"},
    {"BW", "Africa"},
    {"BY", "Europe"},
    {"BZ", "North America"},
    {"CA", "North America"},
    {"CH", "Europe"},
    {"CI", "Africa"},
    {"CL", "South America"},
    {"CM", "Africa"},
    {"CN", "Asia"},
    {"CO", "South America"},
    {"CR", "North America"},
    {"CU", "North America"},
    {"CY", "Europe"},
    {"CZ", "Europe"},
    {"DE", "Europe"},
    {"DK", "Europe"},
    {"DO", "North America"},
    {"DZ", "Africa"},
    {"EC", "South America"},
    {"EE", "Europe"},
    {"EG", "Africa"},
    {"ES", "Europe"},
    {"ET", "Africa"},
    {"FI", "Europe"},
    {"FJ", "Oceania"},
    {"FR", "Europe"},
    {"GB", "Europe"},
    {"GF", "South America"},
    {"GH", "Africa"},
    {"GR", "Europe"},
    {"GT", "North America"},
    {"GU", "Oceania"},
    {"GY", "South America"},
    {"HK", "Asia"},
    {"HN", "North America"},
    {"HR", "Europe"},
    {"HT", "North America"},
    {"HU", "Europe"},
    {"ID", "Asia"},
    {"IE", "Europe"},
    {"IL", "Asia"},
    {"IN", "Asia"},
    {"IQ", "Asia"},
    {"IR", "Asia"},
    {"IS", "Europe"},
    {"IT", "Europe"},
    {"JM", "North America"},
    {"JO", "Asia"},
    {"JP", "Asia"},
    {"KE", "Africa"},
    {"KH", "Asia"},
    {"KP", "Asia"},
    {"KR", "Asia"},
    {"KW", "Asia"},
    {"KZ", "Asia"},
    {"LA", "Asia"},
    {"LB", "Asia"},
    {"LK", "Asia"},
    {"LT", "Europe"},
    {"LU", "Europe"},
    {"LV", "Europe"},
    {"LY", "Africa"},
    {"MA", "Africa"},
    {"MD", "Europe"},
    {"ME", "Europe"},
    {"MG", "Africa"},
    {"MK", "Europe"},
    {"MM", "Asia"},
    {"MN", "Asia"},
    {"MO", "Asia"},
    {"MT", "Europe"},
    {"MX", "North America"},
    {"MY", "Asia"},
    {"MZ", "Africa"},
    {"NA", "Africa"},
    {"NC", "Oceania"},
    {"NG", "Africa"},
    {"NI", "North America"},
    {"NL", "Europe"},
    {"NO", "Europe"},
    {"NP", "Asia"},
    {"NZ", "Oceania"},
    {"OM", "Asia"},
    {"PA", "North America"},
    {"PE", "South America"},
    {"PF", "Oceania"},
    {"PG", "Oceania"},
    {"PH", "Asia"},
    {"PK", "Asia"},
    {"PL", "Europe"},
    {"PR", "North America"},
    {"PS", "Asia"},
    {"PT", "Europe"},
    {"PY", "South America"},
    {"QA", "Asia"},
    {"RO", "Europe"},
    {"RS", "Europe"},
    {"RU", "Europe"},
    {"RW", "Africa"},
    {"SA", "Asia"},
    {"SD", "Africa"},
    {"SE", "Europe"},
    {"SG", "Asia"},
    {"SI", "Europe"},
    {"SK", "Europe"},
    {"SN", "Africa"},
    {"SO", "Africa"},
    {"SR", "South America"},
    {"SV", "North America"},
    {"SY", "Asia"},
    {"TH", "Asia"},
    {"TN", "Africa"},
    {"TO", "Oceania"},
    {"TR", "Asia"},
    {"TT", "North America"},
    {"TW", "Asia"},
    {"TZ", "Africa"},
    {"UA", "Europe"},
    {"UG", "Africa"},
    {"US", "North America"},
    {"UY", "South America"},
    {"UZ", "Asia"},
    {"VE", "South America"},
    {"VN", "Asia"},
    {"WS", "Oceania"},
    {"XK", "Europe"},
    {"YE", "Asia"},
    {"ZA", "Africa"},
    {"ZW", "Africa"},
};

// Binary search, so both tables must stay sorted by code in upper case; an entry out of order
// could become unfindable. The code is upper-cased first, so "de" finds "DE".
std::optional<std::string_view> find_code(std::span<const CodeName> table, std::string_view code) {
  if (code.size() != 2) return std::nullopt;
  const std::string upper = text::ascii_upper(code);
  const auto it = std::lower_bound(table.begin(), table.end(), upper,
                                   [](const CodeName& e, const std::string& c) { return e.code < c; });
  // lower_bound gives the first entry not less than the code, which need not be a match: "AB"
  // lands on "AE" in the country names and has to be turned down here.
  if (it == table.end() || it->code != upper) return std::nullopt;
  return it->name;
}

// Invalid UTF-8 sequences become U+FFFD.
std::string lossy_utf8(std::string_view bytes) {
  // Text that is already valid is copied as it stands; only damaged text takes the slower path
  // below.
  if (text::is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 16);
  // The loop has no step of its own: decode_utf8 moves i past what it has read. The reserve above
  // is only a starting size, as a replacement character takes three bytes and can make the result
  // longer than the input.
  for (std::size_t i = 0; i < bytes.size();) text::append_utf8(out, text::decode_utf8(bytes, i));
  return out;
}

// Folds three cases into one: a missing member, an empty string and one of white space alone all
// come back absent, so callers never store a blank city or region.
std::optional<std::string> non_empty_trimmed(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  const auto t = text::trim(*s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// A decimal floating-point number, the whole text, an optional leading '+'.
std::optional<double> parse_decimal(std::string_view s) {
  // from_chars does not accept a leading '+', so it is removed here. The check for '-' after it
  // keeps "+-5" from being read as -5.
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s[0] == '-') return std::nullopt;
  }
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars stops at the first character it cannot use and still reports success, so the end
  // position is compared too: "12.5x" is refused rather than read as 12.5.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The string members a lookup reads; values of other kinds count as missing
// (a later string member of the same name wins).
struct GeoMembers {
  std::optional<std::string> ip, city, region, country, loc;
};

// Nothing means the text is not one well-formed JSON value. A well-formed value that is not an
// object gives an empty GeoMembers instead, which parse_geo_body then refuses for its missing
// "ip".
std::optional<GeoMembers> read_members(std::string_view body) {
  json::Reader r(body);
  GeoMembers m;
  const auto kind = r.peek_kind();
  if (!kind) return std::nullopt;
  if (*kind == json::Kind::Object) {
    if (!r.begin_object()) return std::nullopt;
    std::string key;
    while (r.next_key(key)) {
      // Points at the member to fill, or is null for a key the lookup does not use; such a value
      // must still be skipped so that the reader arrives at the next key.
      std::optional<std::string>* slot = key == "ip"        ? &m.ip
                                         : key == "city"    ? &m.city
                                         : key == "region"  ? &m.region
                                         : key == "country" ? &m.country
                                         : key == "loc"     ? &m.loc
                                                            : nullptr;
      // The last member of a name decides, whatever its kind: a string replaces the earlier value,
      // and a number or null after a string clears it, so "country":"DE" followed by
      // "country":null ends up absent.
      if (slot && r.peek_kind() == json::Kind::String) {
        std::string value;
        if (!r.read_string(value)) return std::nullopt;
        *slot = std::move(value);
      } else if (slot) {
        *slot = std::nullopt;
        if (!r.skip_value()) return std::nullopt;
      } else if (!r.skip_value()) {
        return std::nullopt;
      }
    }
    // The key loop also ends when the reader meets an error, so leaving it does not prove that the
    // object was complete.
    if (r.failed()) return std::nullopt;
  } else if (!r.skip_value()) {
    return std::nullopt;
  }
  // Refuses text after the value, so an answer with trailing content is not half accepted.
  if (!r.finish()) return std::nullopt;
  return m;
}

}  // namespace

// Names only host, port and time-out; the deadline comes from the member's default of 10 seconds.
GeoEndpoint GeoEndpoint::service() { return GeoEndpoint{PELVORN_GEO_SERVICE_HOST, 80, std::chrono::milliseconds(4000)}; }

std::optional<std::string_view> country_name_for_code(std::string_view code) { return find_code(kCountryNames, code); }

std::optional<std::string_view> continent_for_code(std::string_view code) { return find_code(kContinents, code); }

// Fifteen characters is the longest dotted form, four groups of three digits and three dots.
bool is_strict_ipv4(std::string_view s) { return s.size() <= 15 && ip::parse_ipv4(s).has_value(); }

std::optional<std::string> geo_http_get(const GeoEndpoint& endpoint, std::string_view path, std::size_t max_bytes,
                                        std::optional<GeoDeadline> give_up) {
  using Clock = GeoDeadline::clock;
  // Fixed once, before connecting, so that connecting, writing and every read draw on the same
  // allowance instead of each starting a new one.
  const GeoDeadline end = give_up.value_or(Clock::now() + endpoint.deadline);
  // The next wait: the endpoint's time-out or, when less is left, up to the
  // deadline (rounded up, so a wait cut short has reached it); nothing once
  // it has passed.
  const auto next_wait = [&]() -> std::optional<std::chrono::milliseconds> {
    const auto left = end - Clock::now();
    if (left <= Clock::duration::zero()) return std::nullopt;
    // With 1.5 seconds left and a 4-second time-out the wait is 1500 ms; with 0.3 ms left it is 1
    // ms, where rounding down would give 0.
    return std::min(std::chrono::ceil<std::chrono::milliseconds>(left), endpoint.timeout);
  };

  auto wait = next_wait();
  if (!wait) return std::nullopt;
  auto stream = platform::TcpStream::connect_ipv4(endpoint.host, endpoint.port, *wait, *wait);
  if (!stream) return std::nullopt;
  std::string request;
  // Speaking HTTP/1.0 and asking for the connection to be closed lets the end of the stream mark
  // the end of the answer, so no length or chunk header has to be understood.
  request.append("GET ").append(path).append(" HTTP/1.0\r\n");
  request.append("Host: ").append(endpoint.host).append("\r\n");
  request.append("User-Agent: Pelvorn/0.1\r\n");
  request.append("Connection: close\r\n\r\n");
  // Asked again because connecting has used up part of the time; the value from before could run
  // past the deadline.
  if (!(wait = next_wait())) return std::nullopt;
  stream->set_io_timeout(*wait);
  if (!stream->write_all(request)) return std::nullopt;

  std::string answer;
  char piece[512];
  // The size is checked before each read, so the last piece may go over the limit. An answer that
  // is too long is not an error: reading stops and what has arrived is parsed. The limit counts
  // the headers as well as the body.
  while (answer.size() <= max_bytes) {
    if (!(wait = next_wait())) return std::nullopt;
    stream->set_io_timeout(*wait);
    const auto n = stream->read_some(piece, sizeof piece);
    // Must come before the next check, which treats a failed read as the end of the answer. A read
    // that fails with time left keeps the partial text, while one that fails at the deadline
    // discards it.
    if (!n && Clock::now() >= end) return std::nullopt;  // cut by the deadline
    if (!n || *n == 0) break;  // any other read error keeps what came before it
    answer.append(piece, *n);
  }

  // Done on the whole answer, since stopping at the size limit can split a multi-byte character.
  const std::string textual = lossy_utf8(answer);
  constexpr std::string_view kSeparator = "\r\n\r\n";
  const auto head_end = textual.find(kSeparator);
  if (head_end == std::string::npos) return std::nullopt;
  std::string_view body = std::string_view(textual).substr(head_end + kSeparator.size());
  // Text after a second blank line is dropped, so a body containing one is cut there.
  if (const auto next = body.find(kSeparator); next != std::string_view::npos) body = body.substr(0, next);
  return std::string(text::trim(body));
}

// Without a line break find gives npos and substr takes the whole body, so a single unterminated
// line works too. Later lines are ignored, but the first must be an IPv4 address; an IPv6 address
// gives nothing.
std::optional<GeoLookup> parse_wan_ip_body(std::string_view body) {
  if (body.empty()) return std::nullopt;
  std::string_view line = body.substr(0, body.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  line = text::trim(line);
  if (!is_strict_ipv4(line)) return std::nullopt;
  GeoLookup lookup;
  lookup.wan_ip = std::string(line);
  return lookup;
}

// Only a bad document or a missing or invalid "ip" fails the lookup. Any other member that does
// not pass its check is left absent and the rest is kept.
std::optional<GeoLookup> parse_geo_body(std::string_view body) {
  const auto members = read_members(body);
  if (!members || !members->ip) return std::nullopt;
  const auto ip = text::trim(*members->ip);
  if (!ip::is_ip_literal(ip)) return std::nullopt;

  GeoLookup lookup;
  lookup.wan_ip = std::string(ip);
  lookup.city = non_empty_trimmed(members->city);
  lookup.region = non_empty_trimmed(members->region);
  if (members->country) {
    // Checks the length in bytes, not that the code exists: "us" becomes "US", "USA" is dropped,
    // and an unknown pair is kept.
    if (const auto code = text::trim(*members->country); code.size() == 2) lookup.country_code = text::ascii_upper(code);
  }
  if (members->loc) {
    const std::string_view loc = *members->loc;
    if (const auto comma = loc.find(','); comma != std::string_view::npos) {
      std::string_view second = loc.substr(comma + 1);
      // Anything after a second comma is ignored, so "52.5,13.4,7" gives 52.5 and 13.4.
      second = second.substr(0, second.find(','));
      const auto lat = parse_decimal(text::trim(loc.substr(0, comma)));
      const auto lon = parse_decimal(text::trim(second));
      // Both are stored together or not at all: "91,10" loses its valid longitude too. The
      // comparisons also keep out "nan" and "inf", which from_chars accepts as numbers, because
      // neither compares as within the range.
      if (lat && lon && std::fabs(*lat) <= 90.0 && std::fabs(*lon) <= 180.0) {
        lookup.latitude = lat;
        lookup.longitude = lon;
      }
    }
  }
  if (lookup.country_code) {
    const auto name = country_name_for_code(*lookup.country_code);
    // The two tables differ in coverage, so a code without a name stands in as the country: "IS"
    // gives country "IS" with continent "Europe".
    lookup.country = std::string(name ? *name : std::string_view(*lookup.country_code));
    if (const auto continent = continent_for_code(*lookup.country_code)) lookup.continent = std::string(*continent);
  }
  return lookup;
}

// An exchange that fails and a body that is refused look the same to the caller.
std::optional<GeoLookup> fetch_wan_ip(const GeoEndpoint& endpoint, std::optional<GeoDeadline> give_up) {
  const auto body = geo_http_get(endpoint, "/ip", kWanIpLimit, give_up);
  return body ? parse_wan_ip_body(*body) : std::nullopt;
}

// Allows a larger answer than the address lookup, as the JSON object carries the location too.
std::optional<GeoLookup> fetch_geo_info(const GeoEndpoint& endpoint, std::optional<GeoDeadline> give_up) {
  const auto body = geo_http_get(endpoint, "/json", kGeoJsonLimit, give_up);
  return body ? parse_geo_body(*body) : std::nullopt;
}

}  // namespace pelvorn::netinfo
