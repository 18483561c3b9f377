/*
 * Parses absolute URLs in the manner of the URL Standard and writes them back in one normal form.
 * parse_url cleans the text, splits off the scheme, then cuts the rest into authority, fragment,
 * query and path, passing the host to parse_host and the path to parse_special_path. Url::href
 * joins the stored parts again, so an address judged by its fields is requested in the same
 * reading. Parts are percent-encoded while they are stored, which is why href adds only
 * separators.
 */
#include "update/url.hpp"

#include <array>
#include <cstdio>
#include <vector>

#include "core/ip_address.hpp"
#include "core/text.hpp"

namespace pelvorn::update {

namespace {

// None for any other scheme, "file" included. parse_url uses this to drop a port that only repeats
// the default.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

enum class EncodeSet { Fragment, Query, SpecialQuery, Path, Userinfo };

// Decides whether a byte must be percent-encoded in the given part. No set contains '%', so text
// that is already encoded, such as "%20", passes through and is not encoded twice.
bool in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c >= 0x7f) return true;  // C0 controls, DEL and every non-ASCII byte
  const auto any = [c](std::string_view chars) { return chars.find(static_cast<char>(c)) != std::string_view::npos; };
  switch (set) {
    case EncodeSet::Fragment:
      return any(" \"<>`");
    case EncodeSet::Query:
      return any(" \"#<>");
    case EncodeSet::SpecialQuery:
      return any(" \"#<>'");
    case EncodeSet::Path:
      return any(" \"#<>?`{}^");
    case EncodeSet::Userinfo:
      return any(" \"#<>?`{}/:;=@[\\]^|");
  }
  return false;
}

void append_encoded(std::string& out, std::string_view s, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (in_set(c, set)) {
      // The high four bits come first: '"' is 0x22 and becomes "%22", and the byte 0xC3 becomes
      // "%C3".
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0f]);
    } else {
      out.push_back(ch);
    }
  }
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both hex digits must lie inside the text; otherwise the '%' is copied as it stands. Decoding
    // is a single pass, so "%2541" gives "%41" and not "A".
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Applied after decoding, so an encoded delimiter such as "%2F" is refused like a plain one. '%'
// is in the list too, which refuses whatever percent_decode left undecoded.
bool forbidden_domain_char(unsigned char c) {
  if (c <= 0x20 || c == 0x7f) return true;
  return std::string_view("#%/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos;
}

// One part of an IPv4 address as the standard reads it: decimal, "0x" hex
// or leading-zero octal. None when the text is no such number.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    // Only the leading zero is removed, so "010" is read as octal 10, which is 8, and "08" is no
    // number. A lone "0" stays decimal.
    radix = 8;
    s.remove_prefix(1);
  }
  std::uint64_t v = 0;
  for (const char c : s) {
    const int d = hex_value(c);
    if (d < 0 || d >= radix) return std::nullopt;
    // The next step would overflow 64 bits. The value returned instead lies above every limit in
    // parse_ipv4_host, the largest of which is 1 << 32, so the address is refused there.
    if (v > (UINT64_MAX - static_cast<unsigned>(d)) / static_cast<unsigned>(radix)) return std::uint64_t{1} << 40;
    v = v * static_cast<unsigned>(radix) + static_cast<unsigned>(d);
  }
  return v;
}

// The standard's "ends in a number" test on a domain's last label.
bool ends_in_number(std::string_view domain) {
  if (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
  const std::size_t dot = domain.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
  if (last.empty()) return false;
  bool digits = true;
  for (const char c : last) digits = digits && is_digit(c);
  return digits || ipv4_number(last).has_value();
}

std::expected<std::string, std::string> parse_ipv4_host(std::string_view s) {
  std::array<std::uint64_t, 4> parts{};
  std::size_t n = 0;
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  while (true) {
    const std::size_t dot = s.find('.');
    const std::string_view piece = s.substr(0, dot);
    // Tested before the store below, so a fifth piece can't write past the array.
    if (n == 4) return std::unexpected(std::string("invalid IPv4 address"));
    const auto v = ipv4_number(piece);
    if (!v) return std::unexpected(std::string("invalid IPv4 address"));
    parts[n++] = *v;
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  for (std::size_t i = 0; i + 1 < n; ++i) {
    if (parts[i] > 255) return std::unexpected(std::string("invalid IPv4 address"));
  }
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - n));
  if (parts[n - 1] >= limit) return std::unexpected(std::string("invalid IPv4 address"));
  std::uint64_t address = parts[n - 1];
  for (std::size_t i = 0; i + 1 < n; ++i) address += parts[i] << (8 * (3 - i));
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", static_cast<unsigned>(address >> 24 & 255),
                static_cast<unsigned>(address >> 16 & 255), static_cast<unsigned>(address >> 8 & 255),
                static_cast<unsigned>(address & 255));
  return std::string(buf);
}

// RFC 5952 text of an IPv6 address: the longest run of two or more zero
// groups (the first of equal runs) becomes "::".
std::string ipv6_text(const ip::Ipv6& a) {
  std::array<unsigned, 8> g{};
  for (int i = 0; i < 8; ++i) g[i] = static_cast<unsigned>(a[2 * i] << 8 | a[2 * i + 1]);
  // Starting at length 1 means a single zero group never wins, and the strict comparison below
  // keeps the first of equal runs.
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && g[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string out;
  char buf[8];
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      // A group before the run has already written its own colon, so one more completes "::"; at
      // the start both are needed. For groups 2001, db8, five zeros and 1, the output grows from
      // "2001:db8:" to "2001:db8::1".
      out += i == 0 ? "::" : ":";
      // One less than the run, since the loop's own increment adds the last step.
      i += best_len - 1;
      continue;
    }
    std::snprintf(buf, sizeof buf, "%x", g[i]);
    out += buf;
    if (i != 7) out += ':';
  }
  return out;
}

std::expected<std::string, std::string> parse_host(std::string_view input) {
  if (input.empty()) return std::unexpected(std::string("empty host"));
  if (input.front() == '[') {
    if (input.back() != ']') return std::unexpected(std::string("invalid IPv6 address"));
    const auto a = ip::parse_ipv6(input.substr(1, input.size() - 2));
    if (!a) return std::unexpected(std::string("invalid IPv6 address"));
    return "[" + ipv6_text(*a) + "]";
  }
  // Decoding comes before every check and before lowercasing, so "%41.example" is judged, and
  // later compared, as "a.example". Bytes that decode to non-ASCII are refused because there is no
  // conversion to an ASCII name here.
  std::string domain = percent_decode(input);
  for (const char ch : domain) {
    if (static_cast<unsigned char>(ch) >= 0x80) {
      return std::unexpected(std::string("international domain names are not supported"));
    }
  }
  domain = text::ascii_lower(domain);
  if (domain.empty()) return std::unexpected(std::string("empty host"));
  for (const char ch : domain) {
    if (forbidden_domain_char(static_cast<unsigned char>(ch))) {
      return std::unexpected(std::string("invalid domain character"));
    }
  }
  if (ends_in_number(domain)) return parse_ipv4_host(domain);
  return domain;
}

// Path segments of a special URL: "/" and "\" both separate, "." and ".."
// (also percent-encoded) are resolved.
std::string parse_special_path(std::string_view input) {
  std::vector<std::string> segments;
  const auto single_dot = [](std::string_view s) { return s == "." || text::iequals_ascii(s, "%2e"); };
  const auto double_dot = [](std::string_view s) {
    return s == ".." || text::iequals_ascii(s, ".%2e") || text::iequals_ascii(s, "%2e.") ||
           text::iequals_ascii(s, "%2e%2e");
  };
  // input starts after the authority: empty, or with a separator.
  if (!input.empty()) input.remove_prefix(1);
  while (true) {
    std::size_t end = 0;
    while (end < input.size() && input[end] != '/' && input[end] != '\\') ++end;
    const std::string_view seg = input.substr(0, end);
    const bool last = end == input.size();
    if (double_dot(seg)) {
      // A ".." at the root has nothing to remove and is dropped, so a path can't climb above "/".
      if (!segments.empty()) segments.pop_back();
      // A trailing dot segment names a folder, so an empty segment keeps the final slash:
      // "/a/b/.." gives "/a/" and "/a/." gives "/a/".
      if (last) segments.emplace_back();
    } else if (single_dot(seg)) {
      if (last) segments.emplace_back();
    } else {
      std::string encoded;
      append_encoded(encoded, seg, EncodeSet::Path);
      segments.push_back(std::move(encoded));
    }
    if (last) break;
    input.remove_prefix(end + 1);
  }
  std::string path;
  for (const auto& s : segments) path += "/" + s;
  return path.empty() ? "/" : path;
}

}  // namespace

bool Url::special() const { return is_special(scheme); }

std::string Url::href() const {
  // For these URLs the whole text, scheme included, is in opaque, and the other parts were not
  // filled.
  if (!opaque.empty()) return opaque;
  std::string out = scheme + "://";
  if (!username.empty() || !password.empty()) {
    out += username;
    if (!password.empty()) out += ":" + password;
    out += "@";
  }
  out += host;
  if (port) out += ":" + std::to_string(*port);
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::expected<Url, std::string> parse_url(std::string_view text) {
  // Leading and trailing C0 controls and spaces go; tabs and line breaks go
  // everywhere.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  // A cleaned copy is needed because characters may vanish from the middle. The views taken below
  // point into it, so parts are copied into url before it goes.
  std::string input;
  for (const char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
  }

  Url url;
  std::size_t i = 0;
  if (input.empty() || !is_alpha(input[0])) return std::unexpected(std::string("relative URL without a base"));
  while (i < input.size() && (is_alpha(input[i]) || is_digit(input[i]) || input[i] == '+' || input[i] == '-' ||
                              input[i] == '.')) {
    ++i;
  }
  if (i == input.size() || input[i] != ':') return std::unexpected(std::string("relative URL without a base"));
  url.scheme = text::ascii_lower(std::string_view(input).substr(0, i));
  std::string_view rest = std::string_view(input).substr(i + 1);

  // Nothing beyond the scheme is examined here: host, port and path stay unset, so a caller must
  // test the scheme before it relies on them.
  if (!url.special() || url.scheme == "file") {
    url.opaque = url.scheme + ":" + std::string(rest);
    return url;
  }

  // Special authority: any run of slashes of either kind is skipped.
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  std::size_t end = 0;
  while (end < rest.size() && rest[end] != '/' && rest[end] != '\\' && rest[end] != '?' && rest[end] != '#') ++end;
  std::string_view authority = rest.substr(0, end);
  rest.remove_prefix(end);

  // The last '@' divides user info from host; earlier ones belong to the user info and are
  // encoded. "a@b@host" gives the user name "a%40b" and the host "host".
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view info = authority.substr(0, at);
    const std::size_t colon = info.find(':');
    append_encoded(url.username, info.substr(0, colon), EncodeSet::Userinfo);
    if (colon != std::string_view::npos) append_encoded(url.password, info.substr(colon + 1), EncodeSet::Userinfo);
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::optional<std::string_view> port_text;
  // Colons within brackets belong to an IPv6 address, so in "[::1]:8080" only the one after ']'
  // starts the port.
  bool in_brackets = false;
  for (std::size_t k = 0; k < authority.size(); ++k) {
    if (authority[k] == '[') in_brackets = true;
    if (authority[k] == ']') in_brackets = false;
    if (authority[k] == ':' && !in_brackets) {
      host = authority.substr(0, k);
      port_text = authority.substr(k + 1);
      break;
    }
  }
  auto parsed_host = parse_host(host);
  if (!parsed_host) return std::unexpected(parsed_host.error());
  url.host = std::move(*parsed_host);
  // A colon with nothing after it is accepted and means no port.
  if (port_text && !port_text->empty()) {
    std::uint32_t port = 0;
    for (const char c : *port_text) {
      if (!is_digit(c)) return std::unexpected(std::string("invalid port number"));
      port = port * 10 + static_cast<std::uint32_t>(c - '0');
      // Checking after each digit keeps the sum small: at most 65535 * 10 + 9 before a refusal,
      // whatever the number of digits.
      if (port > 65535) return std::unexpected(std::string("invalid port number"));
    }
    if (port != default_port(url.scheme)) url.port = static_cast<std::uint16_t>(port);
  }

  // The fragment is cut off before the query is sought, because a '?' after '#' is part of the
  // fragment: "/a#b?c" has no query.
  const std::size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    url.fragment.emplace();
    append_encoded(*url.fragment, rest.substr(hash + 1), EncodeSet::Fragment);
    rest = rest.substr(0, hash);
  }
  const std::size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    // The optional is set even when nothing follows the '?', so href writes a bare "?" back
    // instead of losing it; the fragment is handled alike.
    url.query.emplace();
    append_encoded(*url.query, rest.substr(question + 1), EncodeSet::SpecialQuery);
    rest = rest.substr(0, question);
  }
  url.path = parse_special_path(rest);
  return url;
}

}  // namespace pelvorn::update
