/*
 * Checks threat scoring from a single connection up to the sorted list, its summary and the JSON
 * text. Small builders make records and signatures with fixed filler values, so a row spells out
 * just what its rule depends on. Rows go through assess_connection, which yields a score, a level,
 * a list of factors and a sentence of reasons. The tests share no state. Their numbers do hang
 * together, though: a changed weight shows up in the case table, the factor weights, the sorted
 * list and the JSON alike.
 */
#include "threat/scoring.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelvorn::threat {
namespace {

using ::testing::ElementsAreArray;

using Opt = std::optional<std::string>;

// The defaults describe an outbound TCP connection without a host name or country. Leaving out the
// domain matters for a public address, since the missing name is itself a factor there.
ConnectionRecord record(std::string process, Opt path, std::string remote, std::uint16_t port,
                        Protocol protocol = Protocol::TCP, Direction direction = Direction::outbound,
                        Opt domain = std::nullopt, Opt country = std::nullopt) {
  ConnectionRecord r;
  // Has to be built before the moves below empty `process` and `remote`. The JSON test spells out
  // one result, id-svchost.exe-203.0.113.7.
  r.id = "id-" + process + "-" + remote;
  // This time also appears literally in the expected JSON text.
  r.timestamp = 1'700'000'000'000;
  r.pid = 42;
  r.process_name = std::move(process);
  r.executable_path = std::move(path);
  r.local_ip = "192.168.1.10";
  r.local_port = 50123;
  r.remote_ip = std::move(remote);
  r.remote_port = port;
  r.protocol = protocol;
  r.direction = direction;
  r.domain = std::move(domain);
  r.country = std::move(country);
  return r;
}

// The path is a filler that matches no record, yet the rows still expect the signature to count:
// which record it belongs to is decided by the caller, not by comparing paths. Publisher and
// subject get the same text.
SignatureInfo signature(SignatureStatus status, Opt publisher = std::nullopt) {
  SignatureInfo s;
  s.path = "x";
  s.status = status;
  s.publisher = publisher;
  s.subject = publisher;
  return s;
}

// Keeps the order of the factors, so a comparison with the result checks order and number as well
// as the codes.
std::vector<std::string> codes(const ThreatAssessment& a) {
  std::vector<std::string> out;
  for (const auto& f : a.factors) out.push_back(f.code);
  return out;
}

// A middle dot in UTF-8 between two spaces, which separates the reasons in `why`. It is a plain
// pointer, so an expected text starts with std::string to make the + join strings.
const char* const kDot = " \xC2\xB7 ";

// Filled by position in the table below, so the order of the members must match the rows.
struct Case {
  const char* name;
  ConnectionRecord record;
  std::optional<SignatureInfo> signature;
  // The final score, held between 0 and 100 even where the weights add up to more.
  unsigned score;
  // Follows the bands that LevelFromUnclampedSum pins, so a score of 58 is medium and one of 60 is
  // high.
  ThreatLevel level;
  // In the order the assessment lists them, which is not by weight. A connection that meets no
  // rule is expected to list the single code "baseline" instead of nothing.
  std::vector<std::string> factors;
  // Names factors that raise the score, heaviest first. A listed factor without weight is left
  // out: the signed system binary has signed_publisher in its list but reads "no elevated risk
  // signals".
  std::string why;
};

// Each row changes few things against its neighbours, so a failing row points at the rule it is
// named after.
TEST(AssessConnection, ScoresLevelsFactorsAndReasons) {
  const std::string sys = "C:\\Windows\\System32\\svchost.exe";
  // Neither this folder nor the Windows one brings non_system_path, which leaves these rows free
  // to test other rules.
  const std::string pf = "C:\\Program Files\\App\\app.exe";
  // The download row can be added up with the weights of the next test: 22 + 8 + 28 + 32 + 14 + 6
  // = 110, so the score stops at 100, and `why` names the three heaviest, 32, 28 and 22. Listed
  // factors do not make up the whole score. In the first row they give 38 + 14 = 52 while the
  // score is 60, and in the temp folder row 22 + 8 = 30 while it is 38.
  const std::vector<Case> cases = {
      {"no path, public address without name",
       record("svchost.exe", std::nullopt, "203.0.113.7", 443), std::nullopt, 60, ThreatLevel::high,
       {"unknown_process", "no_domain"},
       std::string("Score 60: Process path could not be resolved") + kDot +
           "Outbound to public IP without resolved domain."},
      {"signed system binary",
       record("svchost.exe", sys, "203.0.113.7", 443, Protocol::TCP, Direction::outbound, "www.example.com"),
       signature(SignatureStatus::Valid, "Example Corp"), 0, ThreatLevel::safe, {"signed_publisher"},
       "Score 0: no elevated risk signals."},
      {"inbound to a high port from the LAN",
       record("app.exe", pf, "192.168.1.5", 50000, Protocol::TCP, Direction::inbound), std::nullopt, 2,
       ThreatLevel::safe, {"ephemeral_listen"}, "Score 2: Inbound on high ephemeral port."},
      {"unsigned download on an abused port",
       record("tool.exe", "C:\\Users\\me\\Downloads\\tool.exe", "198.51.100.20", 4444, Protocol::UDP),
       signature(SignatureStatus::Unsigned), 100, ThreatLevel::critical,
       {"temp_path", "non_system_path", "unsigned_binary", "hacker_port", "no_domain", "udp_outbound"},
       std::string("Score 100: Commonly abused port 4444") + kDot + "Authenticode signature missing (unsigned)" +
           kDot + "Executable runs from Temp/Downloads."},
      {"unknown.exe in any case keeps its path rules",
       record("UnKnown.EXE", "C:\\Tools\\UnKnown.EXE", "198.51.100.20", 443, Protocol::TCP, Direction::outbound,
              "api.example.com"),
       std::nullopt, 54, ThreatLevel::medium, {"unknown_process", "non_system_path"},
       std::string("Score 54: Process path could not be resolved") + kDot +
           "Binary is outside Program Files / Windows."},
      {"odd extension, local remote",
       record("saver.scr", "D:\\Tools\\saver.scr", "10.0.0.2", 80), std::nullopt, 10, ThreatLevel::safe,
       {"odd_extension"}, "Score 10: Executable path does not look like a normal .exe."},
      {"name shorter than four bytes",
       record("exe", "D:\\exe", "10.0.0.2", 80), std::nullopt, 10, ThreatLevel::safe, {"odd_extension"},
       "Score 10: Executable path does not look like a normal .exe."},
      {"program files (x86), listening socket counts as local",
       record("svc.exe", "C:\\Program Files (x86)\\Svc\\svc.exe", "0.0.0.0", 0, Protocol::TCP, Direction::inbound),
       std::nullopt, 0, ThreatLevel::safe, {"baseline"}, "Score 0: no elevated risk signals."},
      {"invalid signature on SMB",
       record("x.exe", "C:\\Windows\\x.exe", "198.51.100.9", 445, Protocol::TCP, Direction::outbound,
              "files.example.net"),
       signature(SignatureStatus::Invalid), 66, ThreatLevel::high, {"invalid_signature", "smb_rpc_port"},
       std::string("Score 66: Authenticode signature invalid or untrusted") + kDot + "Sensitive Windows port 445."},
      {"equal weights keep their order",
       record("x.exe", "C:\\Windows\\x.exe", "198.51.100.9", 3389, Protocol::TCP, Direction::outbound,
              "rdp.example.com"),
       signature(SignatureStatus::Unsigned), 58, ThreatLevel::medium, {"unsigned_binary", "rdp_port"},
       std::string("Score 58: Authenticode signature missing (unsigned)") + kDot +
           "Remote Desktop (3389) connection."},
      {"valid without publisher, telnet",
       record("x.exe", "C:\\Windows\\x.exe", "198.51.100.9", 2323, Protocol::TCP, Direction::outbound,
              "host.example.com"),
       signature(SignatureStatus::Valid), 30, ThreatLevel::low, {"signed_valid", "telnet_port"},
       "Score 30: Telnet port in use."},
      {"pending and unknown add nothing; ftp",
       record("x.exe", "C:\\Windows\\x.exe", "198.51.100.9", 21, Protocol::TCP, Direction::outbound,
              "ftp.example.com"),
       signature(SignatureStatus::Pending), 18, ThreatLevel::safe, {"ftp_port"}, "Score 18: Cleartext FTP port."},
      {"public remote named Local loses ten",
       record("x.exe", pf, "198.51.100.9", 443, Protocol::TCP, Direction::outbound, "host.example.com", "Local"),
       signature(SignatureStatus::Unknown), 0, ThreatLevel::safe, {"baseline"}, "Score 0: no elevated risk signals."},
      {"local remote named Local loses ten once",
       record("x.exe", std::nullopt, "192.168.1.1", 80, Protocol::TCP, Direction::outbound, std::nullopt, "Local"),
       std::nullopt, 36, ThreatLevel::low, {"unknown_process"}, "Score 36: Process path could not be resolved."},
      {"generated host name shown as stored",
       record("x.exe", pf, "198.51.100.9", 443, Protocol::TCP, Direction::outbound,
              " A1B2C3D4E5F6G7H8.Example.com "),
       std::nullopt, 22, ThreatLevel::low, {"suspicious_domain"},
       "Score 22: Unusual domain pattern:  A1B2C3D4E5F6G7H8.Example.com ."},
      {"temp folder, outbound to a high port is not ephemeral_listen",
       record("x.exe", "C:\\Users\\me\\AppData\\Local\\Temp\\x.exe", "198.51.100.9", 50000, Protocol::TCP,
              Direction::outbound, "host.example.com"),
       std::nullopt, 38, ThreatLevel::low, {"temp_path", "non_system_path"},
       std::string("Score 38: Executable runs from Temp/Downloads") + kDot +
           "Binary is outside Program Files / Windows."},
      {"empty domain is neither missing nor suspicious",
       record("x.exe", pf, "198.51.100.9", 443, Protocol::TCP, Direction::outbound, "  "), std::nullopt, 2,
       ThreatLevel::safe, {"baseline"}, "Score 2: no elevated risk signals."},
      {"empty path counts as no path",
       record("x.exe", "", "fe80::1", 443, Protocol::UDP, Direction::outbound, "host.example.com"), std::nullopt,
       52, ThreatLevel::medium, {"unknown_process", "udp_outbound"},
       std::string("Score 52: Process path could not be resolved") + kDot + "Outbound UDP to public address."},
  };
  // The checks are EXPECTs, so one wrong row reports all its differences and the rows after it
  // still run.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ThreatAssessment a = assess_connection(c.record, c.signature);
    EXPECT_EQ(a.score, c.score);
    EXPECT_EQ(a.level, c.level);
    EXPECT_THAT(codes(a), ElementsAreArray(c.factors));
    EXPECT_EQ(a.why, c.why);
  }
}

// Compares whole factors, label and weight included, where the table above looks at codes. The
// port number is part of the label, so 31337 has to appear in the text.
TEST(AssessConnection, FactorLabelsAndWeights) {
  const auto a = assess_connection(
      record("tool.exe", "C:\\tmp\\tool.exe", "198.51.100.20", 31337, Protocol::UDP, Direction::outbound),
      signature(SignatureStatus::Unsigned));
  // Listed in the order the factors are reported: the port rule has the largest weight, 32, yet
  // stands fourth.
  const std::vector<ThreatFactor> want = {
      {"temp_path", "Executable runs from Temp/Downloads", 22},
      {"non_system_path", "Binary is outside Program Files / Windows", 8},
      {"unsigned_binary", "Authenticode signature missing (unsigned)", 28},
      {"hacker_port", "Commonly abused port 31337", 32},
      {"no_domain", "Outbound to public IP without resolved domain", 14},
      {"udp_outbound", "Outbound UDP to public address", 6},
  };
  EXPECT_EQ(a.factors, want);
  // The trailing underscore is needed because `signed` is a keyword. A known publisher is reported
  // as a factor of weight 0, so the list can name the signer without raising the score.
  const auto signed_ = assess_connection(record("a.exe", "C:\\Windows\\a.exe", "10.0.0.1", 80),
                                         signature(SignatureStatus::Valid, "Example Corp"));
  EXPECT_EQ(signed_.factors, (std::vector<ThreatFactor>{{"signed_publisher", "Signed by Example Corp", 0}}));
}

// Most rows come in pairs on either side of a limit. Sixteen bytes with eight digits are
// suspicious and with seven are not; eighteen letters with one vowel are, while seventeen
// consonants are too short and nineteen letters with two vowels have one vowel too many.
TEST(AssessConnection, HostNamePatterns) {
  const std::pair<const char*, bool> cases[] = {
      {"a1b2c3d4e5f6g7h8.example.com", true},    // 16 bytes, half digits
      {"a1b2c3d4e5f6g7hx.example.com", false},   // 16 bytes, 7 digits
      {"bcdfghjklmnpqrstva.example.net", true},  // 18 letters, one vowel
      {"bcdfghjklmnpqrstv.example.net", false},  // 17 consonants
      {"bcdfghjklmnpqrstvae.net", false},        // 19 letters, two vowels
      {"xn--bcher-kva.example", true},
      {"mail.xn--80ak6aa92e.com", true},
      {"xn--a", false},  // five bytes
      {"www.example.com", false},
      {"1234567890123456", true},  // no dot: the whole name is the first label
  };
  for (const auto& [domain, suspicious] : cases) {
    // Everything but the domain stays fixed and harmless, so the host name alone decides the
    // score.
    const auto a = assess_connection(record("app.exe", "C:\\Program Files\\App\\app.exe", "198.51.100.9", 443,
                                            Protocol::TCP, Direction::outbound, domain),
                                     std::nullopt);
    // The same connection scores 2 with an ordinary name, and a suspicious one adds 20. The domain
    // is streamed because these rows have no name of their own.
    EXPECT_EQ(a.score, suspicious ? 22u : 2u) << domain;
  }
}

// Takes both sides of each limit: 19 and 20, 39 and 40, 59 and 60, 79 and 80. The 250 shows that
// the function accepts a sum beyond the highest score and still answers critical.
TEST(AssessConnection, LevelFromUnclampedSum) {
  const std::pair<unsigned, ThreatLevel> cases[] = {
      {0, ThreatLevel::safe},     {19, ThreatLevel::safe},   {20, ThreatLevel::low},
      {39, ThreatLevel::low},     {40, ThreatLevel::medium}, {59, ThreatLevel::medium},
      {60, ThreatLevel::high},    {79, ThreatLevel::high},   {80, ThreatLevel::critical},
      {250, ThreatLevel::critical},
  };
  for (const auto& [sum, level] : cases) EXPECT_EQ(level_for_sum(sum), level) << sum;
}

TEST(LocalRemoteForScoring, WiderThanTheCountryTest) {
  const std::pair<const char*, bool> cases[] = {
      {"0.0.0.0", true},   {"255.255.255.255", true}, {"::", true},          {"::1", true},
      {"fd00::1", true},   {"*", true},               {"10.1.2.3", true},    {"172.31.255.255", true},
      {"169.254.1.1", true}, {"172.32.0.1", false},   {"fe80::1", false},    {"203.0.113.7", false},
      {"::2", false},      {"255.255.255.254", false},
  };
  for (const auto& [remote, local] : cases) EXPECT_EQ(is_local_remote(remote), local) << remote;
}

// Covers the order of the result, the pairing of signatures with records and the counts taken from
// the list.
TEST(AssessConnections, SortedByScoreThenNameWithSignaturesByIndex) {
  // Gives two records that differ in name alone, so their equal scores leave the order to the
  // name.
  const auto public_smb = [](std::string name) {
    return record(std::move(name), std::nullopt, "198.51.100.9", 445, Protocol::TCP, Direction::outbound,
                  "files.example.com");  // 46 + 24 = 70
  };
  // The input is deliberately out of order: c.exe stands before b.exe, and the two highest scores
  // sit in the middle.
  const std::vector<ConnectionRecord> records = {
      record("a.exe", "C:\\Windows\\a.exe", "198.51.100.9", 443, Protocol::TCP, Direction::outbound,
             "host.example.com"),  // 2, or 30 when unsigned
      public_smb("c.exe"),
      public_smb("b.exe"),
      record("d.exe", "C:\\Windows\\d.exe", "198.51.100.9", 443, Protocol::TCP, Direction::outbound,
             "host.example.com"),  // no signature entry: 2
  };
  // Shorter than the records on purpose. Entry 0 belongs to a.exe by its place in the input,
  // before sorting, and raises it from 2 to 30; records past the end are scored as having no
  // signature.
  const std::vector<std::optional<SignatureInfo>> sigs = {signature(SignatureStatus::Unsigned), std::nullopt};
  const auto out = assess_connections(records, sigs);
  // An ASSERT, because the lines below index into the list.
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].process_name, "b.exe");
  EXPECT_EQ(out[1].process_name, "c.exe");
  EXPECT_EQ(out[2].process_name, "a.exe");
  EXPECT_EQ(out[2].score, 30);
  EXPECT_EQ(out[3].process_name, "d.exe");
  EXPECT_EQ(out[3].score, 2);

  // The expected values are the total, then safe, low, medium, high and critical, then the top
  // score. Here 2 is safe, 30 is low and the two 70s are high.
  const ThreatSummary s = summarize(out);
  EXPECT_EQ(s, (ThreatSummary{4, 1, 1, 0, 2, 0, 70}));
  // An empty list has no top score to take, and the summary then equals a default one.
  EXPECT_EQ(summarize({}), ThreatSummary{});
}

// Compares the text itself and not parsed JSON, so the order of members and the absence of spaces
// count. Missing path, domain and country must be written as null instead of being dropped, and
// the middle dot stays as its UTF-8 bytes.
TEST(ThreatJson, MemberOrderAndForms) {
  const auto a = assess_connection(record("svchost.exe", std::nullopt, "203.0.113.7", 443), std::nullopt);
  EXPECT_EQ(to_json(a),
            "{\"connectionId\":\"id-svchost.exe-203.0.113.7\",\"timestamp\":1700000000000,"
            "\"processName\":\"svchost.exe\",\"executablePath\":null,\"remoteIp\":\"203.0.113.7\","
            "\"remotePort\":443,\"protocol\":\"TCP\",\"direction\":\"outbound\",\"domain\":null,\"country\":null,"
            "\"score\":60,\"level\":\"high\",\"factors\":["
            "{\"code\":\"unknown_process\",\"label\":\"Process path could not be resolved\",\"weight\":38},"
            "{\"code\":\"no_domain\",\"label\":\"Outbound to public IP without resolved domain\",\"weight\":14}],"
            "\"why\":\"Score 60: Process path could not be resolved \xC2\xB7 Outbound to public IP without "
            "resolved domain.\"}");
  // The summary is filled in by hand, so this checks the writing alone and does not depend on how
  // the counts are made.
  EXPECT_EQ(to_json(ThreatSummary{5, 1, 1, 1, 1, 1, 93}),
            "{\"total\":5,\"safe\":1,\"low\":1,\"medium\":1,\"high\":1,\"critical\":1,\"topScore\":93}");
}

}  // namespace
}  // namespace pelvorn::threat
