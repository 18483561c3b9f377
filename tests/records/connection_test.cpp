/*
 * Checks how connection and history records become text. The protocol and direction parsers ignore
 * case but not blanks, and unknown input gives a default value. The record tests start from a
 * filled record, serialize it and compare the output with literal JSON, which fixes key order,
 * number forms and the null written for an absent value. Two of them share sample_record, which
 * hands out a fresh copy on each call, so a test can change its record freely.
 */
#include "records/connection.hpp"

#include <gtest/gtest.h>

namespace pelvorn {
namespace {

TEST(ProtocolText, ParsesCaseInsensitivelyWithoutTrimming) {
  // Anything but a known name becomes OTHER, including the empty text. The leading blank in " TCP"
  // is enough to miss the match, because the parser does not trim.
  const std::pair<const char*, Protocol> cases[] = {
      {"TCP", Protocol::TCP},   {"tcp", Protocol::TCP},    {"tCp", Protocol::TCP},   {"udp", Protocol::UDP},
      {"icmp", Protocol::ICMP}, {"OTHER", Protocol::OTHER}, {"", Protocol::OTHER},   {" TCP", Protocol::OTHER},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_protocol(text), expected) << '"' << text << '"';
  EXPECT_EQ(to_text(Protocol::ICMP), "ICMP");
}

TEST(DirectionText, OnlyInboundInAnyCaseIsInbound) {
  // Outbound is the fallback, so the prefix "in" and the trailing blank in "inbound " both end up
  // there. Only the complete word, in whatever case, counts as inbound.
  const std::pair<const char*, Direction> cases[] = {
      {"inbound", Direction::inbound},   {"InBound", Direction::inbound}, {"outbound", Direction::outbound},
      {"", Direction::outbound},         {"in", Direction::outbound},     {"inbound ", Direction::outbound},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_direction(text), expected) << '"' << text << '"';
}

// Leaves the byte counts, path, domain, country and threat score untouched, so that the tests see
// their defaults: 0 for the counts and null for the rest. The process name contains quotes and a
// backslash on purpose, to exercise escaping.
ConnectionRecord sample_record() {
  ConnectionRecord r;
  r.id = "TCP|10.0.0.2:5000|1.1.1.1:443|42";
  r.timestamp = 1700000000123;
  r.pid = 42;
  r.process_name = "my \"app\"\\x.exe";
  r.local_ip = "10.0.0.2";
  r.local_port = 5000;
  r.remote_ip = "1.1.1.1";
  r.remote_port = 443;
  r.protocol = Protocol::TCP;
  r.direction = Direction::outbound;
  return r;
}

TEST(ConnectionRecordJson, AbsentOptionalsAreNullInPlace) {
  EXPECT_EQ(to_json(sample_record()),
            R"({"id":"TCP|10.0.0.2:5000|1.1.1.1:443|42","timestamp":1700000000123,"pid":42,)"
            R"("processName":"my \"app\"\\x.exe","executablePath":null,"localIp":"10.0.0.2","localPort":5000,)"
            R"("remoteIp":"1.1.1.1","remotePort":443,"protocol":"TCP","direction":"outbound","bytesSent":0,)"
            R"("bytesReceived":0,"domain":null,"country":null,"threatScore":null})");
}

TEST(ConnectionRecordJson, ZeroThreatScoreIsWrittenAsZero) {
  auto r = sample_record();
  r.threat_score = 0;
  r.domain = "one.one.one.one";
  // A score of 0 is a value and must not be mistaken for an absent one, which would print null.
  // The closing brace in the searched text also proves that threatScore is the last key.
  EXPECT_NE(to_json(r).find(R"("domain":"one.one.one.one","country":null,"threatScore":0})"), std::string::npos);
}

TEST(HistoryRowJson, CompactAndIndentedForms) {
  HistoryRow h;
  h.id = "x";
  h.first_seen = 1;
  h.last_seen = 2;
  h.is_active = true;
  h.hit_count = 3;
  h.pid = 4;
  h.process_name = "p";
  h.executable_path = "C:\\p.exe";
  h.local_ip = "::1";
  h.local_port = 1;
  h.remote_ip = "::1";
  h.remote_port = 2;
  h.protocol = Protocol::UDP;
  h.direction = Direction::inbound;
  h.threat_score = 100;
  EXPECT_EQ(to_json(h),
            R"({"id":"x","firstSeen":1,"lastSeen":2,"isActive":true,"hitCount":3,"pid":4,"processName":"p",)"
            R"("executablePath":"C:\\p.exe","localIp":"::1","localPort":1,"remoteIp":"::1","remotePort":2,)"
            R"("protocol":"UDP","direction":"inbound","bytesSent":0,"bytesReceived":0,"domain":null,)"
            R"("country":null,"threatScore":100})");
  // Indented style puts each member on its own line, two spaces deep, with a blank after the
  // colon. Only the start and the end are compared, since the compact form above already covers
  // the members.
  const std::string indented = to_json(h, json::Style::Indented);
  EXPECT_TRUE(indented.starts_with("{\n  \"id\": \"x\",\n  \"firstSeen\": 1,\n  \"lastSeen\": 2,\n")) << indented;
  // 22 is the length of the expected tail: two spaces, 13 characters for the quoted key, a colon,
  // a blank, three digits, the line break and the brace. Change the number together with the text.
  EXPECT_EQ(indented.substr(indented.size() - 22), "  \"threatScore\": 100\n}");
}

}  // namespace
}  // namespace pelvorn
