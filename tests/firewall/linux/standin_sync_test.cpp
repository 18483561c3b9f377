#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sstream>

#include "firewall/sync_engine.hpp"
#include "firewall/system_environment.hpp"
#include "platform/linux/standins/firewall_standin.hpp"
#include "support/temp_dir.hpp"

namespace pelvorn::firewall {
namespace {

TEST(StandinSync, RulesWrittenThroughTheApiAreVerifiedAndReplacedOnTheNextSync) {
  pelvorn::testing::TempDir dir;
  const auto app = dir / "app";
  // The rule's program must exist on disk, or the sync would skip the rule for lack of a path.
  std::ofstream(app) << "#!/bin/sh\n";
  auto fw = platform::linux_standin::standin_firewall(dir / "firewall-rules.json");
  SyncEnvironment env;
  env.api = fw.api.get();
  env.shell = fw.shell.get();
  env.paths = posix_path_rules();
  env.path_exists = [](std::string_view p) { return std::filesystem::exists(std::filesystem::path(p)); };
  env.current_executable = [] { return std::expected<std::string, std::string>("/opt/pelvorn/pelvorn-helper"); };
  env.log = [](std::string_view) {};

  AppFirewallRule rule;
  rule.id = "path:" + app.string();
  rule.process_name = "app";
  rule.executable_path = app.string();
  rule.inbound = RuleAction::Allow;
  rule.outbound = RuleAction::Block;
  FirewallSettings lockdown;
  lockdown.mode = FirewallMode::Lockdown;

  const auto first = sync_firewall_rules(lockdown, {rule}, true, env);
  EXPECT_EQ(first.sync_state, FirewallSyncState::Synced) << first.message;
  // Two rules for the program, one per direction, plus the four of lockdown.
  EXPECT_EQ(fw.api->list_rule_names()->size(), 6u);
  // What lockdown does, judged as Windows Firewall judges it: the block
  // rules win over every allow rule, the program's own included, so its
  // update check and look-ups go nowhere either.
  using platform::RuleDirection;
  using platform::RuleVerdict;
  using platform::linux_standin::connection_verdict;
  constexpr std::uint32_t kPrivate = 2;
  platform::linux_standin::RuleTable table(dir / "firewall-rules.json");
  // Loads the table afresh at every call, so the same lambda judges the rules of the first sync
  // and later those of the second.
  const auto verdict = [&](RuleDirection d, const std::string& program) {
    auto rules = table.load();
    EXPECT_TRUE(rules) << rules.error();
    // The last argument is the verdict when no rule matches: inbound is blocked and outbound
    // allowed. An outbound Block below must therefore come from a stored rule.
    return connection_verdict(rules.value_or(std::vector<platform::linux_standin::StoredRule>{}), d, program, kPrivate,
                              d == RuleDirection::In ? RuleVerdict::Block : RuleVerdict::Allow);
  };
  EXPECT_EQ(verdict(RuleDirection::Out, "/opt/pelvorn/pelvorn-helper"), RuleVerdict::Block) << "the program itself";
  EXPECT_EQ(verdict(RuleDirection::In, app.string()), RuleVerdict::Block) << "its own allow rule does not count";
  EXPECT_EQ(verdict(RuleDirection::Out, "/usr/bin/other"), RuleVerdict::Block);

  FirewallSettings allow_all;
  const auto second = sync_firewall_rules(allow_all, {rule}, true, env);
  EXPECT_EQ(second.sync_state, FirewallSyncState::Synced) << second.message;
  // All six names of the lockdown sync are removed before the program's two are written again.
  EXPECT_NE(second.message.find("removed ~6"), std::string::npos) << second.message;
  const auto names = *fw.api->list_rule_names();
  ASSERT_EQ(names.size(), 2u);
  // The doubled underscore comes from the id: in "path:/..." the colon and the leading slash each
  // turn into one.
  EXPECT_TRUE(names[0].starts_with("Pelvorn-path__")) << names[0];
  EXPECT_TRUE(names[0].ends_with("-out"));
  // Out of lockdown each program has its own rules again.
  EXPECT_EQ(verdict(RuleDirection::Out, "/opt/pelvorn/pelvorn-helper"), RuleVerdict::Allow);
  // The program's own rules give the opposite of the defaults in both directions, so these two
  // verdicts show that the rules are in force.
  EXPECT_EQ(verdict(RuleDirection::Out, app.string()), RuleVerdict::Block);
  EXPECT_EQ(verdict(RuleDirection::In, app.string()), RuleVerdict::Allow);
}

// Reads in binary mode so that two tables can be compared byte for byte.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Through one batch the sync reports and stores what the rule-by-rule sync
// does, and a table it cannot read ends in a failed result, not an abort.
TEST(StandinSync, OneBatchGivesTheSameResultAndTable) {
  pelvorn::testing::TempDir dir;
  std::vector<AppFirewallRule> rules;
  // Mixes the decisions so that some programs get one rule and others two. Program 0 asks inbound
  // and blocks outbound, giving one rule; program 1 allows both, giving two. Seven of the twenty
  // ask inbound, so 20 outbound and 13 inbound rules are due, before lockdown adds its four.
  for (int i = 0; i < 20; ++i) {
    const auto app = dir / ("app" + std::to_string(i));
    std::ofstream(app) << "#!/bin/sh\n";
    AppFirewallRule r;
    r.id = "path:" + app.string();
    r.process_name = app.filename().string();
    r.executable_path = app.string();
    r.inbound = i % 3 == 0 ? RuleAction::Ask : RuleAction::Allow;
    r.outbound = i % 2 == 0 ? RuleAction::Block : RuleAction::Allow;
    rules.push_back(r);
  }
  FirewallSettings lockdown;
  lockdown.mode = FirewallMode::Lockdown;
  // Both runs share this setup and differ in the table file and the batch, so a difference in
  // outcome points to the batch.
  const auto sync = [&](const std::filesystem::path& table, bool batched) {
    auto fw = platform::linux_standin::standin_firewall(table);
    SyncEnvironment env;
    env.api = fw.api.get();
    env.shell = fw.shell.get();
    env.paths = posix_path_rules();
    env.path_exists = [](std::string_view p) { return std::filesystem::exists(std::filesystem::path(p)); };
    env.current_executable = [] { return std::expected<std::string, std::string>("/opt/pelvorn/pelvorn-helper"); };
    // A fixed 0 leaves real connections alone and keeps the two messages comparable.
    env.reset_connections = [](std::string_view) { return 0u; };
    env.log = [](std::string_view) {};
    // Without a way to begin a batch, the sync goes rule by rule.
    if (!batched) fw.begin_batch = nullptr;
    return sync_with_firewall(fw, env, lockdown, rules, true);
  };
  for (const auto& table : {dir / "one.json", dir / "each.json"}) {
    // Both tables start out the same, with one rule carrying the sync's prefix, which has to go,
    // and one foreign rule.
    std::ofstream(table) << R"({"rules":[{"name":"Pelvorn-stale"},{"name":"Other"}]})";
  }
  const auto batched = sync(dir / "one.json", true);
  const auto each = sync(dir / "each.json", false);
  // The message is part of the result, so the counts in it have to agree as well.
  EXPECT_EQ(batched, each);
  EXPECT_EQ(batched.sync_state, FirewallSyncState::Synced) << batched.message;
  EXPECT_EQ(slurp(dir / "one.json"), slurp(dir / "each.json"));
  EXPECT_EQ(slurp(dir / "one.json").find("Pelvorn-stale"), std::string::npos);

  // Here "profiles" holds a text that the table reader rejects; the expected message counts rules
  // from 1.
  std::ofstream(dir / "bad.json") << R"({"rules":[{"name":"x","profiles":"all"}]})";
  const auto bad = sync(dir / "bad.json", true);
  EXPECT_EQ(bad.sync_state, FirewallSyncState::DryRun);
  EXPECT_NE(bad.message.find("is not a rule table: rule 1: \"profiles\""), std::string::npos) << bad.message;
  // A table that could not be read must be left as it was, not overwritten with a fresh one.
  EXPECT_EQ(slurp(dir / "bad.json"), R"({"rules":[{"name":"x","profiles":"all"}]})");
}

}  // namespace
}  // namespace pelvorn::firewall
