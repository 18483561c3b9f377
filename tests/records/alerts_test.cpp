/*
 * Pins the text and JSON forms of alert records by comparing them with literal strings. The
 * category and severity parsers are fed exact, wrongly cased and empty texts, and a text they do
 * not know must give a default value and not an error. The JSON tests fill a record, serialize it
 * and compare the whole output, so a renamed key, a changed order or a dropped null fails them.
 * Each test builds its own records and shares no state with the others.
 */
#include "records/alerts.hpp"

#include <gtest/gtest.h>

#include "records/export.hpp"

namespace pelvorn {
namespace {

TEST(AlertText, UnknownOrDifferentlyCasedTextsFallBack) {
  // The last two rows are the fallback cases: "Firewall" differs from a known text only by its
  // capital and still becomes connection, as the empty text does.
  const std::pair<const char*, AlertCategory> categories[] = {
      {"connection", AlertCategory::connection}, {"ask", AlertCategory::ask},
      {"firewall", AlertCategory::firewall},     {"security", AlertCategory::security},
      {"Firewall", AlertCategory::connection},   {"", AlertCategory::connection},
  };
  for (const auto& [text, expected] : categories) {
    EXPECT_EQ(parse_alert_category(text), expected) << '"' << text << '"';
    // Only the other categories are checked in both directions. Several inputs parse to
    // connection, so writing it back cannot return "Firewall" or the empty text.
    if (expected != AlertCategory::connection) {
      EXPECT_EQ(to_text(expected), text);
    }
  }
  const std::pair<const char*, AlertSeverity> severities[] = {
      {"info", AlertSeverity::info},
      {"warning", AlertSeverity::warning},
      {"critical", AlertSeverity::critical},
      {"Critical", AlertSeverity::info},
  };
  for (const auto& [text, expected] : severities) {
    EXPECT_EQ(parse_alert_severity(text), expected) << '"' << text << '"';
  }
}

TEST(SecurityAlertJson, EveryKeyInOrderWithNullForAbsentValues) {
  SecurityAlert a;
  a.id = "conn:1";
  a.timestamp = 1700000000123;
  a.category = AlertCategory::security;
  a.severity = AlertSeverity::critical;
  a.title = "New connection";
  a.detail = "say \"hi\"";
  // Fields left unset appear as null in their usual place, while read is written as false. The
  // expected text is a raw string, so \" in it is the two characters that JSON escaping must
  // produce.
  EXPECT_EQ(to_json(a),
            R"({"id":"conn:1","timestamp":1700000000123,"category":"security","severity":"critical",)"
            R"("title":"New connection","detail":"say \"hi\"","read":false,"processName":null,)"
            R"("executablePath":null,"remoteIp":null,"remotePort":null,"protocol":null,"domain":null,)"
            R"("askId":null,"connectionId":null})");

  a.read = true;
  a.process_name = "app.exe";
  a.executable_path = "C:\\app.exe";
  a.remote_ip = "1.2.3.4";
  a.remote_port = 443;
  a.protocol = "TCP";
  a.domain = "example.com";
  a.ask_id = "ask:x";
  a.connection_id = "c1";
  // With every optional field set, the same fourteen keys keep their places. Passing a vector
  // wraps the object in an array.
  EXPECT_EQ(to_json(std::vector<SecurityAlert>{a}),
            R"([{"id":"conn:1","timestamp":1700000000123,"category":"security","severity":"critical",)"
            R"("title":"New connection","detail":"say \"hi\"","read":true,"processName":"app.exe",)"
            R"("executablePath":"C:\\app.exe","remoteIp":"1.2.3.4","remotePort":443,"protocol":"TCP",)"
            R"("domain":"example.com","askId":"ask:x","connectionId":"c1"}])");
}

TEST(NotificationDetailJson, EveryKeyAlwaysPresent) {
  NotificationDetail d;
  d.alert_id = "conn:1";
  d.remote_port = 8443;
  EXPECT_EQ(to_json(d),
            R"({"alertId":"conn:1","askId":null,"connectionId":null,"processName":null,"remoteIp":null,)"
            R"("remotePort":8443,"domain":null})");
}

TEST(ExportResultJson, MembersInOrder) {
  // The members are given by position. The content holds a real line break, which has to come out
  // as a backslash followed by n.
  const ExportResult r{"pelvorn-history-5.csv", "a,b\n1,2", 1, "csv"};
  EXPECT_EQ(to_json(r), R"({"filename":"pelvorn-history-5.csv","content":"a,b\n1,2","rowCount":1,"format":"csv"})");
}

}  // namespace
}  // namespace pelvorn
