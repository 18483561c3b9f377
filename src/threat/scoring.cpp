/*
 * Turns what is known about a connection into a risk score and keeps the reasons beside it.
 * assess_connection carries one running sum through the rules in order: the executable sets the
 * base, then path, signature, port and remote endpoint raise or lower it. Because the sum is
 * floored at 0 along the way, moving a rule can change the result. The final sum gives the capped
 * score, the level and the why text. assess_connections does this for a list and ranks it, and
 * summarize counts such a list by level.
 */
#include "threat/scoring.hpp"

#include <algorithm>

#include "core/ip_address.hpp"
#include "core/text.hpp"
#include "core/visible_text.hpp"

namespace pelvorn::threat {

namespace {

// Running sum and reported factors of one assessment. The two are kept apart: set and lower change
// only the sum, so the factor weights need not add up to the score.
class Score {
 public:
  // The factor's weight is narrowed to 8 bits while the sum takes it whole, so a weight must stay
  // below 256 for the two to agree.
  void add(std::string code, std::string label, unsigned weight) {
    sum_ += weight;
    factors_.push_back({std::move(code), std::move(label), static_cast<std::uint8_t>(weight)});
  }
  // A weight of 0 keeps the entry out of why_text, yet it still counts as a factor, so the
  // baseline note is not added after it.
  void note(std::string code, std::string label) { factors_.push_back({std::move(code), std::move(label), 0}); }
  // Lowers the sum without a factor, never below 0.
  void lower(unsigned points) { sum_ = sum_ > points ? sum_ - points : 0; }
  void set(unsigned sum) { sum_ = sum; }

  unsigned sum() const { return sum_; }
  std::vector<ThreatFactor>& factors() { return factors_; }

 private:
  unsigned sum_ = 0;
  std::vector<ThreatFactor> factors_;
};

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A host name that looks machine-made: a long first label that is mostly
// digits or nearly without vowels, or any punycode label.
bool looks_generated(std::string_view domain) {
  // Only the first label is measured, but the length check of 6 and the punycode search take the
  // whole name, so "xn--" is found in a later label too.
  const std::string_view t = text::trim(domain);
  if (t.empty()) return false;
  const std::string d = text::ascii_lower(t);
  if (d.size() < 6) return false;
  const std::string_view first = std::string_view(d).substr(0, d.find('.'));
  std::size_t alnum = 0, digits = 0, vowels = 0;
  for (char c : first) {
    if (is_ascii_alnum(c)) ++alnum;
    if (is_ascii_digit(c)) ++digits;
    if (c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u') ++vowels;
  }
  // Hyphens and other signs are left out of alnum, so digits are weighed against letters and
  // digits only. Example: "a1b2c3d4e5f6g7h8.net" has a first label of 16 characters with 8 digits,
  // and 2*8 >= 16 holds.
  if (first.size() > 15 && 2 * digits >= alnum) return true;
  if (first.size() >= 18 && vowels <= 1) return true;
  return contains(d, "xn--");
}

// Names the three heaviest factors at most. The stable sort keeps equal weights in rule order, so
// the same input gives the same text.
std::string why_text(unsigned score, const std::vector<ThreatFactor>& factors) {
  std::vector<const ThreatFactor*> weighted;
  for (const auto& f : factors) {
    if (f.weight != 0) weighted.push_back(&f);
  }
  std::stable_sort(weighted.begin(), weighted.end(),
                   [](const ThreatFactor* a, const ThreatFactor* b) { return a->weight > b->weight; });
  std::string why = "Score " + std::to_string(score) + ": ";
  if (weighted.empty()) return why + "no elevated risk signals.";
  for (std::size_t i = 0; i < weighted.size() && i < 3; ++i) {
    if (i > 0) why += " \xC2\xB7 ";  // U+00B7 MIDDLE DOT
    why += weighted[i]->label;
  }
  why += '.';
  return why;
}

}  // namespace

ThreatLevel level_for_sum(unsigned sum) {
  if (sum < 20) return ThreatLevel::safe;
  if (sum < 40) return ThreatLevel::low;
  if (sum < 60) return ThreatLevel::medium;
  if (sum < 80) return ThreatLevel::high;
  return ThreatLevel::critical;
}

bool is_local_remote(std::string_view remote) {
  if (const auto v4 = ip::parse_ipv4(remote)) {
    const auto& a = *v4;
    // The mask keeps the upper four bits of the second byte, so 172.16 to 172.31 match: 31 & 0xF0
    // is 16, while 32 & 0xF0 is 32.
    if (a[0] == 10 || a[0] == 127 || (a[0] == 169 && a[1] == 254) || (a[0] == 172 && (a[1] & 0xF0) == 16) ||
        (a[0] == 192 && a[1] == 168)) {
      return true;
    }
    const bool all_zero = a == ip::Ipv4{0, 0, 0, 0};
    const bool all_ones = a == ip::Ipv4{255, 255, 255, 255};
    return all_zero || all_ones;
  }
  if (const auto v6 = ip::parse_ipv6(remote)) {
    const auto& a = *v6;
    if ((a[0] & 0xFE) == 0xFC) return true;
    // The first 15 bytes must be zero; the last one then tells :: (0) and ::1 (1) from other
    // addresses.
    const bool zero_head = std::all_of(a.begin(), a.end() - 1, [](std::uint8_t b) { return b == 0; });
    return zero_head && (a[15] == 0 || a[15] == 1);
  }
  // Neither parser took the text, an empty one included, so there is no remote endpoint to rate.
  return true;
}

// Example: an unsigned .exe in Downloads, outside the system folders, connecting out over TCP to a
// public address on port 4444 without a domain: 8 + 22 + 8 + 28 + 32 + 14 = 112. The score is
// capped to 100, the level is critical, and the why text names the port (32), the missing
// signature (28) and the folder (22).
ThreatAssessment assess_connection(const ConnectionRecord& record, const std::optional<SignatureInfo>& signature) {
  const std::string path = record.executable_path ? text::ascii_lower(*record.executable_path) : std::string();
  const std::string name = text::ascii_lower(record.process_name);
  Score s;

  // 1. The executable.
  const bool no_path = path.empty();
  if (no_path || name == "unknown" || name == "unknown.exe") {
    s.add("unknown_process", "Process path could not be resolved", 38);
    // Replaces the 38 just added instead of adding to it: the sum goes on from 46 while the factor
    // still shows 38.
    s.set(46);
  } else {
    s.set(8);
  }

  // 2. Temporary and download folders.
  if (contains(path, "\\temp\\") || contains(path, "\\tmp\\") || contains(path, "\\downloads\\") ||
      contains(path, "\\appdata\\local\\temp")) {
    s.add("temp_path", "Executable runs from Temp/Downloads", 22);
  }

  // 3. System folders ("\program files (x86)\" contains "\program files").
  if (contains(path, "\\windows\\") || contains(path, "\\program files\\") ||
      contains(path, "\\program files (x86)\\")) {
    s.lower(6);
  } else if (!no_path) {
    // The path decides whether this branch is reached, but the extension is taken from the process
    // name. Without a path neither factor is added, as the unknown process rule has already
    // covered it.
    if (name.size() >= 4 && name.ends_with(".exe")) {
      s.add("non_system_path", "Binary is outside Program Files / Windows", 8);
    } else {
      s.add("odd_extension", "Executable path does not look like a normal .exe", 12);
    }
  }

  // 4. Authenticode status.
  if (signature) {
    switch (signature->status) {
      case SignatureStatus::Valid:
        // The floor shows here: a signed program in Program Files goes 8 - 6 = 2, then to 0 and
        // not to -6, so later rules add to 0.
        s.lower(8);
        if (signature->publisher) {
          s.note("signed_publisher", "Signed by " + text::visible(*signature->publisher));
        } else {
          s.note("signed_valid", "Valid Authenticode signature");
        }
        break;
      case SignatureStatus::Invalid:
        s.add("invalid_signature", "Authenticode signature invalid or untrusted", 40);
        break;
      case SignatureStatus::Unsigned:
        s.add("unsigned_binary", "Authenticode signature missing (unsigned)", 28);
        break;
      // A status not known yet is neutral, the same as having no signature at all.
      case SignatureStatus::Unknown:
      case SignatureStatus::Pending:
        break;
    }
  }

  // 5. Remote port.
  const unsigned port = record.remote_port;
  const std::string port_text = std::to_string(port);
  switch (port) {
    case 1337: case 4444: case 5555: case 6666: case 31337:
      s.add("hacker_port", "Commonly abused port " + port_text, 32);
      break;
    case 135: case 139: case 445:
      s.add("smb_rpc_port", "Sensitive Windows port " + port_text, 24);
      break;
    case 23: case 2323:
      s.add("telnet_port", "Telnet port in use", 30);
      break;
    case 21:
      s.add("ftp_port", "Cleartext FTP port", 16);
      break;
    case 3389:
      s.add("rdp_port", "Remote Desktop (3389) connection", 28);
      break;
    default:
      if (port >= 49152 && record.direction == Direction::inbound) {
        s.add("ephemeral_listen", "Inbound on high ephemeral port", 10);
      }
      break;
  }

  // 6.-9. The remote endpoint; a local one ends the remote rules.
  if (is_local_remote(record.remote_ip)) {
    s.lower(10);
  } else {
    if (record.direction == Direction::outbound) {
      if (!record.domain) {
        s.add("no_domain", "Outbound to public IP without resolved domain", 14);
      } else if (looks_generated(*record.domain)) {
        s.add("suspicious_domain", "Unusual domain pattern: " + text::visible(*record.domain), 20);
      }
    }
    // Catches an address that is_local_remote does not count as local but whose record carries the
    // country "Local". The protocol rule below still applies to it.
    if (record.country && *record.country == "Local") s.lower(10);
    if (record.direction == Direction::outbound && record.protocol == Protocol::UDP) {
      s.add("udp_outbound", "Outbound UDP to public address", 6);
    }
  }

  // 10. Nothing fired.
  if (s.factors().empty()) s.note("baseline", "No elevated risk signals detected");

  // 11.-13.
  const unsigned score = std::min(s.sum(), 100u);
  ThreatAssessment a;
  a.connection_id = record.id;
  a.timestamp = record.timestamp;
  a.process_name = record.process_name;
  a.executable_path = record.executable_path;
  a.remote_ip = record.remote_ip;
  a.remote_port = record.remote_port;
  a.protocol = record.protocol;
  a.direction = record.direction;
  a.domain = record.domain;
  a.country = record.country;
  a.score = static_cast<std::uint8_t>(score);
  a.level = level_for_sum(s.sum());
  // Must come before the move on the next line, which takes the factors that why_text reads.
  a.why = why_text(score, s.factors());
  a.factors = std::move(s.factors());
  return a;
}

std::vector<ThreatAssessment> assess_connections(const std::vector<ConnectionRecord>& records,
                                                 const std::vector<std::optional<SignatureInfo>>& signatures) {
  // A named object lets both arms of the conditional below be references, so no signature is
  // copied per record.
  static const std::optional<SignatureInfo> none;
  std::vector<ThreatAssessment> out;
  out.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    out.push_back(assess_connection(records[i], i < signatures.size() ? signatures[i] : none));
  }
  std::stable_sort(out.begin(), out.end(), [](const ThreatAssessment& a, const ThreatAssessment& b) {
    // Compares the capped scores, so sums of 112 and 100 tie and are ordered by name.
    if (a.score != b.score) return a.score > b.score;
    return a.process_name < b.process_name;
  });
  return out;
}

ThreatSummary summarize(const std::vector<ThreatAssessment>& assessments) {
  ThreatSummary s;
  s.total = static_cast<std::uint32_t>(assessments.size());
  for (const auto& a : assessments) {
    switch (a.level) {
      case ThreatLevel::safe: ++s.safe; break;
      case ThreatLevel::low: ++s.low; break;
      case ThreatLevel::medium: ++s.medium; break;
      case ThreatLevel::high: ++s.high; break;
      case ThreatLevel::critical: ++s.critical; break;
    }
    s.top_score = std::max(s.top_score, a.score);
  }
  return s;
}

}  // namespace pelvorn::threat
