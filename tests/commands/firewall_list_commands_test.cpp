// The firewall rule and audit lists through the handler: each one's limit
// with its own default and ceiling, the store's order kept as it is, the
// JSON forms and a failing store.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_fixture.hpp"
#include "json_fields.hpp"
#include "storage/firewall.hpp"
#include "storage/raw_access.hpp"

namespace pelvorn::commands {
namespace {

// Fills the store, calls the two list commands and compares their JSON with what the rows should
// give. add_rules and add_audit write numbered rows in bulk through exec, and newest_rules and
// newest_timestamps count down from the highest number to build the expected column. The
// comparison therefore covers order and row count at once. The tests for the JSON forms and for
// equal times write through the storage functions instead, so that ids and keys come from the
// store itself.
class FirewallListCommands : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    register_store();
  }

  // Runs SQL on the store's own connection, past the storage functions; the text may hold several
  // statements.
  void exec(const std::string& sql) {
    ASSERT_TRUE(
        pelvorn::storage::with_raw_connection(*store_, [&](storage::Connection& c) { return c.execute_batch(sql); }));
  }

  // Rules "proc:app{i}.exe" for i in [0, count), updated at 1000 + i; one
  // statement, so that hundreds stay quick.
  void add_rules(int count) {
    // The recursion stops at count - 1, so 600 gives 0 to 599. Its first row is unconditional: a
    // count of 0 would still insert one rule, so pass at least 1.
    exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count - 1) +
         ") INSERT INTO firewall_rules (id, process_name, executable_path, inbound_action, outbound_action, "
         "updated_at) SELECT 'proc:app' || i || '.exe', 'app' || i || '.exe', NULL, 'allow', 'block', 1000 + i "
         "FROM n;");
  }

  // Audit entries at 5000 + i for i in [0, count).
  void add_audit(int count) {
    // The id is left to the table; the timestamp is what the tests compare.
    exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count - 1) +
         ") INSERT INTO firewall_audit (timestamp, action, detail, process_name, executable_path) "
         "SELECT 5000 + i, 'settings_changed', 'entry ' || i, NULL, NULL FROM n;");
  }

  // The values carry their JSON quotes because field_values gives them as they stand in the
  // answer. newest 599 with count 2 gives app599 and app598. Nothing stops at zero, so count may
  // be at most newest + 1.
  static std::vector<std::string> newest_rules(int newest, std::size_t count) {
    std::vector<std::string> out;
    for (int i = newest; out.size() < count; --i) out.push_back("\"proc:app" + std::to_string(i) + ".exe\"");
    return out;
  }
  // As newest_rules, but numbers have no quotes in JSON.
  static std::vector<std::string> newest_timestamps(int newest, std::size_t count) {
    std::vector<std::string> out;
    for (int i = newest; out.size() < count; --i) out.push_back(std::to_string(i));
    return out;
  }
};

// args is the raw JSON of the call, rows the number of records it should bring back.
struct LimitCase {
  std::string args;
  std::size_t rows;
};

TEST_F(FirewallListCommands, RuleListIsMostRecentlyUpdatedFirstWithItsLimitClamped) {
  add_rules(600);
  // The default is 100 and the range 1 to 500. With 600 rules stored, the last case is cut by the
  // ceiling and not by a lack of rows.
  for (const LimitCase& c : {LimitCase{"{}", 100}, LimitCase{R"({"limit":null})", 100}, LimitCase{R"({"limit":0})", 1},
                             LimitCase{R"({"limit":1})", 1}, LimitCase{R"({"limit":37})", 37},
                             LimitCase{R"({"limit":500})", 500}, LimitCase{R"({"limit":10000})", 500}}) {
    const auto r = call("list_firewall_rules", c.args);
    ASSERT_TRUE(r.ok) << r.json;
    EXPECT_EQ(field_values(r.json, "id"), newest_rules(599, c.rows)) << c.args;
  }
}

TEST_F(FirewallListCommands, AuditListIsNewestFirstWithItsLimitClamped) {
  add_audit(300);
  // Here the default is 50 and the ceiling 200, so a limit of 1000 ends at timestamp 5100.
  for (const LimitCase& c : {LimitCase{"{}", 50}, LimitCase{R"({"limit":null})", 50}, LimitCase{R"({"limit":0})", 1},
                             LimitCase{R"({"limit":20})", 20}, LimitCase{R"({"limit":200})", 200},
                             LimitCase{R"({"limit":1000})", 200}}) {
    const auto r = call("list_firewall_audit", c.args);
    ASSERT_TRUE(r.ok) << r.json;
    EXPECT_EQ(field_values(r.json, "timestamp"), newest_timestamps(5299, c.rows)) << c.args;
  }
}

TEST_F(FirewallListCommands, EmptyListsAndTheRecordsJsonForms) {
  EXPECT_EQ(call("list_firewall_rules").json, "[]");
  EXPECT_EQ(call("list_firewall_audit").json, "[]");

  // The key is the path in lower case, while the path itself keeps its case; backslashes come out
  // doubled in the JSON. The time is too large for 32 bits, so a narrowed number would show.
  ASSERT_TRUE(storage::upsert_firewall_rule(*store_, "Tool.exe", std::string_view("C:\\Apps\\Tool.exe"),
                                            RuleAction::Block, RuleAction::Ask, 1700000000123));
  ASSERT_TRUE(storage::upsert_firewall_rule(*store_, "bare", std::nullopt, RuleAction::Allow, RuleAction::Allow, 5));
  EXPECT_EQ(call("list_firewall_rules").json,
            R"([{"id":"path:c:\\apps\\tool.exe","processName":"Tool.exe","executablePath":"C:\\Apps\\Tool.exe",)"
            R"("inbound":"block","outbound":"ask","updatedAt":1700000000123},)"
            R"({"id":"proc:bare","processName":"bare","executablePath":null,"inbound":"allow","outbound":"allow",)"
            R"("updatedAt":5}])");

  ASSERT_TRUE(storage::append_firewall_audit(*store_, 10, "app_rule_updated", "inbound=block outbound=ask",
                                             std::string_view("Tool.exe"), std::nullopt));
  ASSERT_TRUE(storage::append_firewall_audit(*store_, 20, "lockdown_exited", "mode=allow_all (recovery from lockdown)",
                                             std::nullopt, std::nullopt));
  // The detail ends in a parenthesis followed by a quote, which would close a plain raw string
  // early; hence the delimiter j.
  EXPECT_EQ(call("list_firewall_audit").json,
            R"j([{"id":2,"timestamp":20,"action":"lockdown_exited","detail":"mode=allow_all (recovery from lockdown)",)j"
            R"("processName":null,"executablePath":null},)"
            R"({"id":1,"timestamp":10,"action":"app_rule_updated","detail":"inbound=block outbound=ask",)"
            R"("processName":"Tool.exe","executablePath":null}])");
}

TEST_F(FirewallListCommands, EqualTimesComeInTheStoresOrderUnchanged) {
  // Stored out of alphabetical order and all at time 7, so that time alone cannot order them.
  for (const char* name : {"c.exe", "a.exe", "b.exe"}) {
    ASSERT_TRUE(storage::upsert_firewall_rule(*store_, name, std::nullopt, RuleAction::Block, RuleAction::Block, 7));
    ASSERT_TRUE(storage::append_firewall_audit(*store_, 7, "app_rule_updated", name, std::nullopt, std::nullopt));
  }
  // The expected order is read from the store, not spelled out: the test demands that the command
  // keeps it, whatever it is. The limits 100 and 50 are the commands' defaults.
  auto rules = storage::load_firewall_rules(*store_, 100);
  auto audit = storage::load_firewall_audit(*store_, 50);
  ASSERT_TRUE(rules && audit);
  EXPECT_EQ(call("list_firewall_rules").json, to_json(*rules));
  EXPECT_EQ(call("list_firewall_audit").json, to_json(*audit));
}

TEST_F(FirewallListCommands, AFailingStoreAnswersItsText) {
  exec("DROP TABLE firewall_rules; DROP TABLE firewall_audit;");
  for (const char* command : {"list_firewall_rules", "list_firewall_audit"}) {
    const auto r = call(command);
    EXPECT_FALSE(r.ok) << command;
    // rfind from position 0 is a prefix test. The answer is a JSON string, so it begins with a
    // quote; the rest is SQLite's wording and is left open.
    EXPECT_EQ(r.json.rfind("\"sqlite error: ", 0), 0u) << command << ": " << r.json;
  }
}

}  // namespace
}  // namespace pelvorn::commands
