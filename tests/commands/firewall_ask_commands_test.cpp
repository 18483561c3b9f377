// Ask-to-connect prompts through the handler: the list of open asks with
// its limit, an answer turned into the application's rule for both
// directions, and when an answer starts the background sync.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "asks/ask_evaluation.hpp"
#include "firewall_fixture.hpp"
#include "json_fields.hpp"
#include "storage/firewall.hpp"

namespace pelvorn::commands {
namespace {

// Writes asks straight into the store, answers or lists them through the handler and reads the
// store back, so that a test sees what an answer left behind. SetUp changes the services after the
// base has built them, which works because the handler was given a shared pointer to the same
// object. ask() builds a record, add() stores it as open, respond() builds an answer's arguments
// and open_ids() tells which asks remain. The sync after an answer runs against the fakes, and an
// attempt to start it in the background shows in spawned_.
class FirewallAskCommands : public FirewallCommandTest {
 protected:
  void SetUp() override {
    FirewallCommandTest::SetUp();
    // Finds no running process, so an ask without a path ends in a rule keyed by name, whatever
    // runs on the machine under test.
    services_->find_process_path = [](std::string_view) { return std::optional<std::string>(); };
    spawn_fails_ = true;  // background syncs are recorded, never run
  }

  // The endpoint is fixed, so ids differ by application name alone; a second ask for the same name
  // needs an id set by the caller.
  PendingAsk ask(const std::string& app, std::int64_t timestamp, std::optional<std::string> path = std::nullopt) {
    PendingAsk a;
    a.id = "ask:" + app + ":192.0.2.10:443:TCP";
    a.timestamp = timestamp;
    a.process_name = app;
    a.executable_path = std::move(path);
    a.remote_ip = "192.0.2.10";
    a.remote_port = 443;
    a.protocol = "TCP";
    a.direction = "outbound";
    return a;
  }
  // Checks the insert's own answer, not just that the call worked. A failed ASSERT here leaves
  // this helper but not the calling test.
  void add(const PendingAsk& a) { ASSERT_TRUE(storage::insert_pending_ask(*store_, a).value()); }

  std::vector<std::string> open_ids() {
    std::vector<std::string> ids;
    // Reads past the 100 rows at which the list command stops. The list is named before the loop
    // so that the loop does not range over part of a destroyed temporary.
    const auto open = storage::load_pending_asks(*store_, 1000).value();
    for (const auto& a : open) ids.push_back(a.id);
    return ids;
  }

  // elevate is raw JSON: "null" sends an explicit null, while an empty string leaves the key out.
  static std::string respond(const std::string& id, bool allow, const std::string& elevate = "") {
    std::string args = R"({"id":)" + json_text(id) + R"(,"allow":)" + (allow ? "true" : "false");
    if (!elevate.empty()) args += R"(,"elevateIfNeeded":)" + elevate;
    return args + "}";
  }
};

TEST_F(FirewallAskCommands, ListShowsOpenAsksNewestFirstWithItsLimitClamped) {
  // 150 asks at 1000 to 1149, more than the ceiling of 100, so a missing clamp would show.
  for (int i = 0; i < 150; ++i) add(ask("app" + std::to_string(i) + ".exe", 1000 + i));
  // Newer, but answered.
  for (int i = 0; i < 5; ++i) {
    const auto answered = ask("done" + std::to_string(i) + ".exe", 9000 + i);
    add(answered);
    ASSERT_TRUE(storage::resolve_pending_ask(*store_, answered.id));
  }
  // No limit and null both mean 20; 0 is raised to 1 and 1000 is cut to 100.
  const struct {
    std::string args;
    std::size_t rows;
  } cases[] = {{"{}", 20}, {R"({"limit":null})", 20}, {R"({"limit":0})", 1},
               {R"({"limit":55})", 55}, {R"({"limit":100})", 100}, {R"({"limit":1000})", 100}};
  for (const auto& c : cases) {
    const auto r = call("list_pending_firewall_asks", c.args);
    ASSERT_TRUE(r.ok) << r.json;
    std::vector<std::string> expected;
    // Counts down from the newest open ask: 55 rows run from 1149 to 1095. The answered ones at
    // 9000 and up would come first if they were listed.
    for (std::size_t i = 0; i < c.rows; ++i) expected.push_back(std::to_string(1149 - i));
    EXPECT_EQ(field_values(r.json, "timestamp"), expected) << c.args;
  }
  // The whole text is compared, so the names and order of the fields are fixed too, and a missing
  // path has to appear as null.
  EXPECT_EQ(call("list_pending_firewall_asks", R"({"limit":1})").json,
            R"([{"id":"ask:app149.exe:192.0.2.10:443:TCP","timestamp":1149,"processName":"app149.exe",)"
            R"("executablePath":null,"remoteIp":"192.0.2.10","remotePort":443,"protocol":"TCP",)"
            R"("direction":"outbound"}])");
}

// Block becomes block both ways for the ask's application (its other open
// asks of the same path close with it); Allow allow both ways.
TEST_F(FirewallAskCommands, AnAnswerBecomesTheApplicationsRuleAndClosesItsAsks) {
  const auto file = (dir_ / "Tool.exe").string();
  std::ofstream(dir_ / "Tool.exe") << "x";
  auto first = ask("Tool.exe", 10, file);
  auto second = ask("Tool.exe", 11, file);
  // ask() would give this one the first ask's id. Just the id is changed; what ties the two asks
  // together is their common path.
  second.id = "ask:tool.exe:198.51.100.7:53:UDP";
  add(first);
  add(second);
  add(ask("other.exe", 12));

  const auto r = call("respond_firewall_ask", respond(first.id, false));
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(r.json, "null");
  const auto rule = storage::find_app_rule(*store_, "Tool.exe", file).value();
  ASSERT_TRUE(rule);
  EXPECT_EQ(rule->inbound, RuleAction::Block);
  EXPECT_EQ(rule->outbound, RuleAction::Block);
  EXPECT_EQ(rule->executable_path, file);
  const auto entries = storage::load_firewall_audit(*store_, 10).value();
  ASSERT_FALSE(entries.empty());
  // Index 0 is the newest entry. Without a helper or elevation the sync puts no entry of its own
  // above the rule's.
  EXPECT_EQ(entries[0].action, "app_rule_updated");
  EXPECT_EQ(entries[0].detail, "inbound=block outbound=block");
  EXPECT_EQ(open_ids(), std::vector<std::string>{"ask:other.exe:192.0.2.10:443:TCP"});
  // In mode allowAll a decision switches the mode, as every rule update does.
  EXPECT_EQ(storage::load_firewall_settings(*store_).value().mode, FirewallMode::ClickToBlock);

  ASSERT_TRUE(call("respond_firewall_ask", respond("ask:other.exe:192.0.2.10:443:TCP", true)).ok);
  // This ask has no path and the finder knows none, hence the key made from the name.
  const auto allowed = storage::get_firewall_rule(*store_, "proc:other.exe").value();
  ASSERT_TRUE(allowed);
  EXPECT_EQ(allowed->inbound, RuleAction::Allow);
  EXPECT_EQ(allowed->outbound, RuleAction::Allow);
  EXPECT_TRUE(open_ids().empty());
}

// Only an open ask among the newest 100, by its exact id, can be answered.
TEST_F(FirewallAskCommands, AnswersToAsksNotOpenAreRefused) {
  // The oldest ask: with 100 newer ones it is open but 101st, just outside the range that can be
  // answered.
  add(ask("old.exe", 1));
  for (int i = 0; i < 100; ++i) add(ask("app" + std::to_string(i) + ".exe", 100 + i));
  const auto answered = ask("done.exe", 5000);
  add(answered);
  ASSERT_TRUE(storage::resolve_pending_ask(*store_, answered.id));

  // In order: an unknown id, the 101st ask, an answered one, a wrong case and a leading blank.
  for (const std::string& id : {std::string("ask:nope"), std::string("ask:old.exe:192.0.2.10:443:TCP"), answered.id,
                               std::string("ASK:app1.exe:192.0.2.10:443:TCP"),
                               std::string(" ask:app1.exe:192.0.2.10:443:TCP")}) {
    const auto r = call("respond_firewall_ask", respond(id, true));
    EXPECT_FALSE(r.ok) << id;
    EXPECT_EQ(r.json, json_text("pending ask not found: " + id));
  }
  EXPECT_EQ(storage::count_firewall_rules(*store_).value(), 0);
  // The 100 recent asks and old.exe are all still open.
  EXPECT_EQ(open_ids().size(), 101u);
}

// The background sync starts only when elevation is allowed and nothing can
// enforce: no helper answering and this process not elevated.
TEST_F(FirewallAskCommands, AnAnswerStartsTheBackgroundSyncOnlyWithoutAnyEnforcement) {
  const struct {
    std::string elevate;
    bool helper_up;
    bool elevated;
    bool background;
  } cases[] = {
      {"", false, false, true},    {"null", false, false, true}, {"true", false, false, true},
      {"false", false, false, false}, {"", true, false, false},  {"", false, true, false},
  };
  // Gives each round a new application and so a new id, since the ask of the round before is
  // already answered.
  int n = 0;
  for (const auto& c : cases) {
    const auto a = ask("app" + std::to_string(n) + ".exe", n);
    ++n;
    add(a);
    helper_.running = c.helper_up;
    elevated_ = c.elevated;
    spawned_.clear();
    const auto r = call("respond_firewall_ask", respond(a.id, false, c.elevate));
    ASSERT_TRUE(r.ok) << r.json;
    // The name is recorded before the fake refuses to start the thread, so this counts attempts.
    EXPECT_EQ(spawned_.size(), c.background ? 1u : 0u) << c.elevate << c.helper_up << c.elevated;
  }
}

// An answered endpoint is never asked about again, also once the rule that
// answer wrote is cleared.
TEST_F(FirewallAskCommands, AnAnsweredEndpointStaysAnsweredAfterItsRuleIsCleared) {
  ASSERT_TRUE(storage::save_firewall_settings(*store_, {FirewallMode::AskToConnect, FirewallProfile::Home}));
  ConnectionRecord c;
  c.id = "TCP|10.0.0.2:50000|192.0.2.10:443|7";
  c.process_name = "Tool.exe";
  c.remote_ip = "192.0.2.10";
  c.remote_port = 443;
  c.direction = Direction::outbound;
  const auto asked = asks::collect_pending_asks(*store_, {c});
  ASSERT_TRUE(asked);
  ASSERT_EQ(asked->size(), 1u);

  ASSERT_TRUE(call("respond_firewall_ask", respond(asked->front().id, true, "false")).ok);
  ASSERT_TRUE(call("delete_app_firewall_rule", R"({"processName":"Tool.exe","elevateIfNeeded":false})").ok);
  // With the rule gone, the silence below can come from the answered ask alone.
  EXPECT_EQ(storage::count_firewall_rules(*store_).value(), 0);
  const auto again = asks::collect_pending_asks(*store_, {c});
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
  EXPECT_EQ(call("list_pending_firewall_asks").json, "[]");
}

}  // namespace
}  // namespace pelvorn::commands
