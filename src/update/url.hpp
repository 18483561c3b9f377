#pragma once
// Absolute URLs read by the rules of the WHATWG URL Standard, as far as the
// updater needs them: the special schemes with their authority, host (domain,
// IPv4 in every numeric form the standard accepts, IPv6), port, path (dot
// segments resolved, characters percent-encoded), query and fragment. Other
// schemes are read only as far as their scheme. Two simplifications: no base
// URL (a relative reference is an error), and a domain must be ASCII after
// percent-decoding (the standard would map it through IDNA; here it is
// refused).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace pelvorn::update {

struct Url {
  std::string scheme;  // lower case, without ':'
  std::string username;
  std::string password;
  // Serialized: a lower-case domain, a dotted IPv4 address or a bracketed
  // IPv6 address; empty for schemes read only as far as their scheme.
  std::string host;
  std::optional<std::uint16_t> port;  // none: the scheme's default
  std::string path;                   // from the first "/"
  std::optional<std::string> query;   // without '?'
  std::optional<std::string> fragment;
  // The whole text as given, for schemes read only as far as their scheme.
  std::string opaque;

  bool special() const;
  // The serialized URL.
  std::string href() const;
};

// The error is the parser's description, such as "relative URL without a
// base" or "invalid port number".
std::expected<Url, std::string> parse_url(std::string_view text);

}  // namespace pelvorn::update
