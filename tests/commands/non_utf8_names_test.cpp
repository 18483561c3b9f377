// A program whose name or path is not UTF-8 (on Linux both are the bytes of
// /proc) must not break the lists that carry it: every answer stays JSON a
// strict reader accepts, with U+FFFD where the bad byte was.

#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "core/json_reader.hpp"
#include "storage/alerts.hpp"
#include "storage/dns.hpp"
#include "storage/firewall.hpp"

namespace pelvorn::commands {
namespace {

// "café.exe" with the é as the single Latin-1 byte 0xE9.
const std::string kName = "caf\xE9.exe";
const std::string kPath = "/opt/caf\xE9/caf\xE9.exe";
constexpr std::string_view kShownName = "caf\xEF\xBF\xBD.exe";

class NonUtf8Names : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    register_store();
    register_sampler();

    ConnectionRecord r;
    r.id = "TCP|10.0.0.2:50000|203.0.113.5:443|7";
    r.timestamp = 1'700'000'000'000;
    r.pid = 7;
    r.process_name = kName;
    r.executable_path = kPath;
    r.local_ip = "10.0.0.2";
    r.local_port = 50000;
    r.remote_ip = "203.0.113.5";
    r.remote_port = 443;
    r.domain = "example.com";
    ASSERT_TRUE(storage::replace_live_snapshot(*store_, {r}));
    ASSERT_TRUE(storage::record_dns_activity(*store_, {r}));

    SecurityAlert alert;
    alert.id = "alert-1";
    alert.timestamp = r.timestamp;
    alert.title = "New connection";
    alert.detail = kName + " connected to 203.0.113.5";
    alert.process_name = kName;
    alert.executable_path = kPath;
    ASSERT_TRUE(storage::insert_security_alert(*store_, alert));

    PendingAsk ask;
    ask.id = "ask-1";
    ask.timestamp = r.timestamp;
    ask.process_name = kName;
    ask.executable_path = kPath;
    ask.remote_ip = r.remote_ip;
    ask.remote_port = r.remote_port;
    ask.protocol = "TCP";
    ask.direction = "outbound";
    ASSERT_TRUE(storage::insert_pending_ask(*store_, ask));
  }
};

TEST_F(NonUtf8Names, EveryListCarryingTheNameAnswersValidJson) {
  const std::pair<const char*, const char*> commands[] = {
      {"list_connections", "{}"},
      {"search_connection_history", "{}"},
      {"list_applications", "{}"},
      {"list_dns_activity", "{}"},
      {"list_dns_by_process", "{}"},
      {"list_threat_assessments", "{}"},
      {"explain_connection_threat", R"({"connectionId":"TCP|10.0.0.2:50000|203.0.113.5:443|7"})"},
      {"list_security_alerts", "{}"},
      {"list_pending_firewall_asks", "{}"},
  };
  for (const auto& [command, args] : commands) {
    SCOPED_TRACE(command);
    const auto r = call(command, args);
    ASSERT_TRUE(r.ok) << r.json;
    json::Reader reader(r.json);
    EXPECT_TRUE(reader.skip_value() && reader.finish()) << reader.error() << "\n" << r.json;
    EXPECT_NE(r.json.find(kShownName), std::string::npos) << r.json;
  }
}

}  // namespace
}  // namespace pelvorn::commands
