/*
 * Checks how a batch of connections becomes questions for the user. collect_pending_asks reads the
 * firewall mode and the rules from a store, saves an ask for each new endpoint that needs one and
 * returns the asks it added, in the order of the records. The time comes from a function passed
 * in, which keeps timestamps fixed. Most tests set a mode and rules through the fixture, run one
 * or more passes on the same store and compare the returned ids with the rows kept.
 */
#include "asks/ask_evaluation.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "storage/firewall.hpp"
#include "storage/store_fixture.hpp"

namespace pelvorn::asks {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

ConnectionRecord outbound(std::string process, std::string remote, std::uint16_t port,
                          Protocol protocol = Protocol::TCP, std::optional<std::string> path = std::nullopt) {
  ConnectionRecord r;
  r.process_name = std::move(process);
  r.executable_path = std::move(path);
  r.remote_ip = std::move(remote);
  r.remote_port = port;
  r.protocol = protocol;
  r.direction = Direction::outbound;
  r.local_ip = "10.0.0.2";
  r.local_port = 50000;
  // The id is built from the fields of r because the name and the address were moved out of the
  // parameters above.
  r.id = std::string(to_text(protocol)) + "-" + r.process_name + "-" + r.remote_ip + ":" + std::to_string(port);
  return r;
}

class AskEvaluationTest : public storage::StoreTest {
 protected:
  // ASSERT_TRUE may only be used in a function that returns void, so this helper and the next one
  // hand nothing back.
  void set_mode(FirewallMode mode) {
    ASSERT_TRUE(storage::save_firewall_settings(*store_, FirewallSettings{mode, FirewallProfile::Home}));
  }
  void rule(std::string_view process, std::optional<std::string_view> path, RuleAction in, RuleAction out) {
    ASSERT_TRUE(storage::upsert_firewall_rule(*store_, process, path, in, out, 1));
  }
  // Runs one pass with the clock fixed at 777. A failed pass is reported and then treated as an
  // empty list, so the caller's comparison still runs.
  std::vector<std::string> collect_ids(const std::vector<ConnectionRecord>& records) {
    auto r = collect_pending_asks(*store_, records, [] { return std::int64_t{777}; });
    EXPECT_TRUE(r) << r.error();
    std::vector<std::string> ids;
    for (const auto& a : r.value_or(std::vector<PendingAsk>{})) ids.push_back(a.id);
    return ids;
  }
  // Counts every row, answered asks included, which is how the tests see that an answered ask
  // stays in the table.
  std::int64_t stored_asks() { return count("SELECT count(*) FROM firewall_pending_asks"); }
};

TEST_F(AskEvaluationTest, OtherModesRecordNothing) {
  // The record has no rule and would be asked about in ask mode, so the empty result comes from
  // the mode alone.
  for (FirewallMode mode : {FirewallMode::AllowAll, FirewallMode::ClickToBlock, FirewallMode::Lockdown}) {
    set_mode(mode);
    EXPECT_THAT(collect_ids({outbound("tool.exe", "192.0.2.10", 443)}), IsEmpty());
  }
  EXPECT_EQ(stored_asks(), 0);
}

TEST_F(AskEvaluationTest, RecordsTheAskWithAllItsFields) {
  set_mode(FirewallMode::AskToConnect);
  auto r = collect_pending_asks(*store_, {outbound("Tool.exe", "192.0.2.10", 443, Protocol::TCP, "C:\\T\\Tool.exe")},
                                [] { return std::int64_t{777}; });
  ASSERT_TRUE(r) << r.error();
  PendingAsk expected;
  // The id lower-cases the process name, while process_name below keeps the case of the record.
  expected.id = "ask:tool.exe:192.0.2.10:443:TCP";
  expected.timestamp = 777;
  expected.process_name = "Tool.exe";
  expected.executable_path = "C:\\T\\Tool.exe";
  expected.remote_ip = "192.0.2.10";
  expected.remote_port = 443;
  expected.protocol = "TCP";
  expected.direction = "outbound";
  EXPECT_THAT(*r, ElementsAre(expected));
  auto stored = storage::load_pending_asks(*store_, 10);
  ASSERT_TRUE(stored);
  EXPECT_THAT(*stored, ElementsAre(expected));
}

TEST_F(AskEvaluationTest, RulesDecideWhichConnectionsAreAsked) {
  set_mode(FirewallMode::AskToConnect);
  // The two actions are inbound, then outbound. Each name rule but the last gives them different
  // values, so a look-up that used the wrong direction would change the result: allowed.exe has
  // Ask inbound and must still not be asked about.
  rule("allowed.exe", std::nullopt, RuleAction::Ask, RuleAction::Allow);
  rule("blocked.exe", std::nullopt, RuleAction::Allow, RuleAction::Block);
  rule("asking.exe", std::nullopt, RuleAction::Block, RuleAction::Ask);
  // A path rule wins over the name rule of the same process.
  rule("pathed.exe", std::nullopt, RuleAction::Ask, RuleAction::Ask);
  rule("pathed.exe", "C:\\P\\pathed.exe", RuleAction::Ask, RuleAction::Allow);

  // An inbound record is skipped even though no rule covers it, whereas the outbound norule.exe
  // below is asked about: in this mode a missing rule means ask.
  ConnectionRecord inbound = outbound("norule.exe", "0.0.0.0", 0);
  inbound.direction = Direction::inbound;
  EXPECT_THAT(collect_ids({
                  inbound,
                  outbound("allowed.exe", "192.0.2.1", 443),
                  outbound("blocked.exe", "192.0.2.1", 443),
                  outbound("pathed.exe", "192.0.2.1", 443, Protocol::TCP, "C:\\P\\pathed.exe"),
                  outbound("asking.exe", "192.0.2.1", 443),
                  outbound("asking.exe", "192.0.2.2", 53, Protocol::UDP),
                  outbound("norule.exe", "192.0.2.3", 80),
              }),
              ElementsAre("ask:asking.exe:192.0.2.1:443:TCP", "ask:asking.exe:192.0.2.2:53:UDP",
                          "ask:norule.exe:192.0.2.3:80:TCP"));
}

TEST_F(AskEvaluationTest, AnEndpointIsAskedAboutOnceEvenAfterItWasAnswered) {
  set_mode(FirewallMode::AskToConnect);
  // The local port is not part of an endpoint. Ports 50000 and 50001 to the same remote address
  // give one ask, and so do Tool.exe and tool.exe.
  ConnectionRecord other_port = outbound("tool.exe", "192.0.2.10", 443);
  other_port.local_port = 50001;
  EXPECT_THAT(collect_ids({outbound("Tool.exe", "192.0.2.10", 443), other_port}),
              ElementsAre("ask:tool.exe:192.0.2.10:443:TCP"));
  EXPECT_THAT(collect_ids({outbound("tool.exe", "192.0.2.10", 443)}), IsEmpty());

  // Answering keeps the row, and that row is what stops the endpoint from being asked about again.
  ASSERT_TRUE(storage::resolve_pending_ask(*store_, "ask:tool.exe:192.0.2.10:443:TCP"));
  EXPECT_THAT(collect_ids({outbound("tool.exe", "192.0.2.10", 443)}), IsEmpty());
  EXPECT_EQ(stored_asks(), 1);
}

TEST_F(AskEvaluationTest, StoreFailureEndsTheCallAndKeepsEarlierAsks) {
  set_mode(FirewallMode::AskToConnect);
  // The trigger lets the first insert through and aborts the next. The ask for a.exe is stored,
  // b.exe fails, and the row for a.exe stays although the call as a whole returns an error.
  exec(R"sql(
    CREATE TRIGGER one_ask BEFORE INSERT ON firewall_pending_asks
    WHEN (SELECT count(*) FROM firewall_pending_asks) >= 1
    BEGIN SELECT RAISE(ABORT, 'asks full'); END;)sql");
  auto r = collect_pending_asks(*store_, {outbound("a.exe", "192.0.2.1", 1), outbound("b.exe", "192.0.2.1", 1)},
                                [] { return std::int64_t{1}; });
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), ::testing::StartsWith("sqlite error: "));
  EXPECT_EQ(stored_asks(), 1);

  // The mode can still be read, so the call gets as far as needing a rule for c.exe and fails. No
  // clock is passed here, which uses the default one.
  exec("DROP TABLE firewall_rules;");
  auto lookup = collect_pending_asks(*store_, {outbound("c.exe", "192.0.2.1", 1)});
  ASSERT_FALSE(lookup);
  EXPECT_THAT(lookup.error(), ::testing::StartsWith("sqlite error: "));
}

// A pass looks each application's rule up once and the earlier asks up
// together: every record is still decided by its own name and path, an
// endpoint asked about before (in this pass or an earlier one) is not asked
// again, and a failed look-up keeps the asks of the records before it.
TEST_F(AskEvaluationTest, EachRecordIsDecidedByItsOwnApplicationAndEndpoint) {
  set_mode(FirewallMode::AskToConnect);
  rule("pathed.exe", std::nullopt, RuleAction::Ask, RuleAction::Ask);
  rule("pathed.exe", "C:\\P\\pathed.exe", RuleAction::Ask, RuleAction::Allow);
  EXPECT_THAT(collect_ids({outbound("old.exe", "192.0.2.9", 443)}), ElementsAre("ask:old.exe:192.0.2.9:443:TCP"));

  EXPECT_THAT(collect_ids({
                  outbound("pathed.exe", "192.0.2.1", 443, Protocol::TCP, "C:\\P\\pathed.exe"),  // allowed
                  outbound("pathed.exe", "192.0.2.1", 443, Protocol::TCP, "C:\\Q\\pathed.exe"),  // by name
                  outbound("pathed.exe", "192.0.2.2", 443, Protocol::TCP, "C:\\P\\pathed.exe"),  // allowed
                  outbound("old.exe", "192.0.2.9", 443),                                          // asked before
                  outbound("PATHED.EXE", "192.0.2.1", 443),  // the endpoint just asked about
                  outbound("pathed.exe", "192.0.2.3", 80, Protocol::UDP),
                  outbound("old.exe", "192.0.2.10", 443),
              }),
              ElementsAre("ask:pathed.exe:192.0.2.1:443:TCP", "ask:pathed.exe:192.0.2.3:80:UDP",
                          "ask:old.exe:192.0.2.10:443:TCP"));
  // One ask from the first pass and three from the second.
  EXPECT_EQ(stored_asks(), 4);

  // A rule that cannot be read fails its look-up.
  rule("bad.exe", std::nullopt, RuleAction::Ask, RuleAction::Ask);
  // A text in place of the number makes this one row unreadable, while the rules of the other
  // applications can still be looked up.
  exec("UPDATE firewall_rules SET updated_at = 'soon' WHERE process_name = 'bad.exe';");
  // The order matters: two records that can be asked about come before the failing one and one
  // comes after it. The first two are stored, giving 4 + 2 = 6 rows.
  auto r = collect_pending_asks(*store_,
                                {outbound("new.exe", "192.0.2.1", 1), outbound("old.exe", "192.0.2.11", 1),
                                 outbound("bad.exe", "192.0.2.1", 1), outbound("late.exe", "192.0.2.1", 1)},
                                [] { return std::int64_t{1}; });
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), ::testing::StartsWith("sqlite error: "));
  EXPECT_EQ(count("SELECT count(*) FROM firewall_pending_asks WHERE id IN ('ask:new.exe:192.0.2.1:1:TCP', "
                  "'ask:old.exe:192.0.2.11:1:TCP')"),
            2);
  EXPECT_EQ(stored_asks(), 6);  // late.exe was never reached
}

}  // namespace
}  // namespace pelvorn::asks
