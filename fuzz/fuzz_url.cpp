// Fuzzes the URL reader against libcurl's (curl_url), which is what fetches
// the addresses the updater checks.
//
// 1. The address the updater requests is the reader's serialization of what
//    it checked, so curl must read that text as the same scheme, host, port,
//    path and query, or refuse it (a refusal fails the download, safely).
// 2. Where both read the text as given, they agree on scheme, host, port and
//    path, except where the two standards differ by design (curl follows
//    RFC 3986, the reader the WHATWG URL Standard); see `comparable`.
// 3. The serialization reads back to itself.
// 4. A redirect the updater's rule lets through is requested as the text the
//    rule answers; curl must read that text as the host the rule judged,
//    with no user name, password or other port. The fuzzed text is tried
//    as an absolute Location and as a reference curl resolves against the
//    manifest's address (as the client does), backslashes, '%' and
//    controls included.
//
// Set PELVORN_FUZZ_URL_REPORT=1 to print each disagreement instead of
// stopping at it.

#include <curl/curl.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/ip_address.hpp"
#include "core/text.hpp"
#include "update/updater.hpp"
#include "update/url.hpp"

namespace {

using pelvorn::update::Url;

struct CurlParts {
  std::string scheme, host, path;
  std::optional<std::string> port, query, user, password;
};

std::optional<std::string> part(CURLU* h, CURLUPart which, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(h, which, &out, flags) != CURLUE_OK || out == nullptr) return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}

std::optional<CurlParts> curl_read(const std::string& text) {
  CURLU* h = curl_url();
  std::optional<CurlParts> parts;
  if (curl_url_set(h, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    parts.emplace();
    parts->scheme = part(h, CURLUPART_SCHEME).value_or("");
    parts->host = part(h, CURLUPART_HOST).value_or("");
    parts->path = part(h, CURLUPART_PATH).value_or("");
    parts->port = part(h, CURLUPART_PORT, CURLU_DEFAULT_PORT);
    parts->query = part(h, CURLUPART_QUERY);
    parts->user = part(h, CURLUPART_USER);
    parts->password = part(h, CURLUPART_PASSWORD);
  }
  curl_url_cleanup(h);
  return parts;
}

std::optional<std::string> effective_port(const Url& u) {
  if (u.port) return std::to_string(*u.port);
  if (u.scheme == "http" || u.scheme == "ws") return "80";
  if (u.scheme == "https" || u.scheme == "wss") return "443";
  if (u.scheme == "ftp") return "21";
  return std::nullopt;
}

bool report_only() {
  static const bool on = std::getenv("PELVORN_FUZZ_URL_REPORT") != nullptr;
  return on;
}

void disagree(const char* what, std::string_view input, std::string_view ours, std::string_view theirs) {
  if (!report_only()) __builtin_trap();
  std::fprintf(stderr, "%s: input [%.*s] ours [%.*s] curl [%.*s]\n", what, static_cast<int>(input.size()),
               input.data(), static_cast<int>(ours.size()), ours.data(), static_cast<int>(theirs.size()),
               theirs.data());
}

// curl writes an IPv4-mapped IPv6 address with a dotted tail
// ("[::ffff:192.0.2.128]"); the reader keeps hexadecimal groups, as the URL
// Standard does. Bracketed hosts are compared by address.
bool same_host(const std::string& ours, const std::string& theirs, bool given_text) {
  if (ours.starts_with('[') && theirs.starts_with('[') && ours.ends_with(']') && theirs.ends_with(']')) {
    const auto a = pelvorn::ip::parse_ipv6(std::string_view(ours).substr(1, ours.size() - 2));
    const auto b = pelvorn::ip::parse_ipv6(std::string_view(theirs).substr(1, theirs.size() - 2));
    return a && b && *a == *b;
  }
  if (pelvorn::text::ascii_lower(theirs) == ours) return true;
  // The reader reads the URL Standard's other IPv4 forms (hexadecimal,
  // octal, fewer than four parts, a trailing dot) as the address they name;
  // curl 7.88 keeps such a host as a name. Its serialization is the dotted
  // form, which curl reads as the reader does.
  return given_text && pelvorn::ip::parse_ipv4(ours) && !pelvorn::ip::parse_ipv4(theirs);
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// given_text: curl read the text as given rather than the serialization.
// That text had no '%', so every escape in the reader's path is one it made
// (curl keeps those bytes as they are) and is undone for the comparison.
void compare(const char* what, std::string_view input, const Url& ours, const CurlParts& theirs, bool with_query,
             bool given_text) {
  if (theirs.scheme != ours.scheme) disagree(what, input, ours.scheme, theirs.scheme);
  if (!same_host(ours.host, theirs.host, given_text)) disagree(what, input, ours.host, theirs.host);
  const auto port = effective_port(ours);
  if (theirs.port && port != theirs.port) disagree(what, input, port.value_or("-"), *theirs.port);
  if (theirs.path != (given_text ? percent_decode(ours.path) : ours.path)) {
    disagree(what, input, ours.path, theirs.path);
  }
  if (with_query && theirs.query != ours.query) {
    disagree(what, input, ours.query.value_or("-"), theirs.query.value_or("-"));
  }
}

// Texts on which the two standards read differently by design; the given
// text is compared with curl only outside them. None of them matters for
// what is fetched: the serialization (check 1) never falls in one.
bool comparable(std::string_view input) {
  for (const unsigned char c : input) {
    // C0 controls, space, DEL and non-ASCII bytes: the reader drops tabs and
    // line breaks and percent-encodes the rest; curl refuses most of them.
    if (c <= 0x20 || c >= 0x7f) return false;
    // A backslash is a slash to the reader (special schemes) and a plain
    // byte to curl; '%' in a host is decoded by the reader only (and
    // without '%' in the text, the reader's own path escapes can be undone
    // for the comparison: it escapes " # < > ? ` { } ^ in paths, curl
    // keeps them).
    if (c == '\\' || c == '%') return false;
  }
  return true;
}

constexpr const char* kUpdateHost = "updates.example.com";
constexpr const char* kManifest = "https://updates.example.com/version.json";

// `reference` read against `base` by curl, as the Linux client resolves a
// Location.
std::optional<std::string> curl_resolve(const char* base, const std::string& reference) {
  CURLU* h = curl_url();
  std::optional<std::string> out;
  if (curl_url_set(h, CURLUPART_URL, base, 0) == CURLUE_OK &&
      curl_url_set(h, CURLUPART_URL, reference.c_str(), 0) == CURLUE_OK) {
    out = part(h, CURLUPART_URL);
  }
  curl_url_cleanup(h);
  return out;
}

// Check 4 for one address the client would hand the rule.
void check_redirect(std::string_view input, const std::string& target, const std::string& update_host) {
  const auto judged = pelvorn::update::check_redirect_url(target, update_host);
  if (!judged) return;
  const auto ours = pelvorn::update::parse_url(*judged);
  if (!ours || ours->href() != *judged) disagree("the rule answers a text it does not read back", input, *judged, "");
  const auto theirs = curl_read(*judged);
  // A text curl refuses is not fetched.
  if (!theirs) return;
  if (!same_host(update_host, theirs->host, false) && !same_host("www." + update_host, theirs->host, false)) {
    disagree("curl is sent elsewhere", input, *judged, theirs->host);
  }
  if (theirs->scheme != "https") disagree("curl reads another scheme", input, *judged, theirs->scheme);
  if (theirs->user || theirs->password) disagree("curl reads credentials", input, *judged, theirs->user.value_or(""));
  if (theirs->port && *theirs->port != "443") disagree("curl reads another port", input, *judged, *theirs->port);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string text(input);
  // curl reads a C string: a Location never holds a NUL.
  if (text.find('\0') == std::string::npos) {
    check_redirect(input, text, kUpdateHost);
    if (const auto resolved = curl_resolve(kManifest, text)) check_redirect(input, *resolved, kUpdateHost);
  }
  const auto ours = pelvorn::update::parse_url(input);
  if (!ours || !ours->special() || ours->scheme == "file") return 0;
  if (ours->scheme == "https" && !ours->host.empty() && text.find('\0') == std::string::npos) {
    check_redirect(input, text, ours->host);
  }

  const std::string href = ours->href();
  const auto again = pelvorn::update::parse_url(href);
  if (!again || again->href() != href) disagree("serialization does not read back", input, href, again ? again->href() : "");

  if (const auto theirs = curl_read(href)) compare("curl reads the serialization differently", input, *ours, *theirs, true, false);

  if (comparable(input)) {
    if (const auto theirs = curl_read(std::string(input))) {
      compare("curl reads the text differently", input, *ours, *theirs, false, true);
    }
  }
  return 0;
}
