/*
 * Runs the firewall sync against a fake firewall and checks the stored rules, the shell calls, the
 * log and the exact message. The API fake and the shell fake work on one shared state, so a rule
 * written through either way is found in the same list. Tests set failure switches on that state
 * before syncing, which forces the fallbacks from API to shell. The recurring rule is that any
 * recorded error keeps the result from being Synced, even when every name written was verified. A
 * table of outputs at the end covers the error text taken from netsh.
 */
#include "firewall/sync_engine.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "fakes/fake_firewall.hpp"

namespace pelvorn::firewall {
namespace {

using pelvorn::testing::FakeFirewallShell;
using pelvorn::testing::FakeFirewallState;
using pelvorn::testing::FakeRuleApi;

// Builds a rule from the fields the tests vary; the time stamp is fixed because no test here
// depends on it.
AppFirewallRule app_rule(std::string id, std::string process, std::optional<std::string> path, RuleAction in,
                         RuleAction out) {
  AppFirewallRule r;
  r.id = std::move(id);
  r.process_name = std::move(process);
  r.executable_path = std::move(path);
  r.inbound = in;
  r.outbound = out;
  r.updated_at = 1;
  return r;
}

pelvorn::testing::FakeFirewallRule named(std::string name) {
  pelvorn::testing::FakeFirewallRule r;
  r.name = std::move(name);
  return r;
}

FirewallSettings settings(FirewallMode mode = FirewallMode::AllowAll) {
  FirewallSettings s;
  s.mode = mode;
  return s;
}

// Wires a sync environment to fakes and recorders. Known files, running processes, connection
// resets and log lines are plain members, so a test arranges the world by changing them before it
// calls sync and inspects them afterwards.
class SyncEngine : public ::testing::Test {
 protected:
  SyncEngine() {
    env_.api = &api_;
    env_.shell = &shell_;
    env_.paths = windows_path_rules();
    // The look-up is by exact text, so a test also sees how the engine spells a path, including
    // its case and slashes.
    env_.path_exists = [this](std::string_view p) { return files_.contains(std::string(p)); };
    env_.find_process_path = [this](std::string_view name) -> std::optional<std::string> {
      auto it = running_.find(std::string(name));
      if (it == running_.end()) return std::nullopt;
      return it->second;
    };
    // The fixed 2 is what appears as "reset 2 TCP conn(s)" in messages.
    env_.reset_connections = [this](std::string_view program) {
      resets_.emplace_back(program);
      return 2u;
    };
    env_.current_executable = [] { return std::expected<std::string, std::string>("C:\\Pelvorn\\pelvorn-helper.exe"); };
    env_.log = [this](std::string_view line) { log_.emplace_back(line); };
  }

  // Syncs with applying switched on; the test for the switched-off case calls the engine directly.
  FirewallSyncResult sync(const std::vector<AppFirewallRule>& rules, FirewallMode mode = FirewallMode::AllowAll) {
    return sync_firewall_rules(settings(mode), rules, true, env_);
  }

  // Must stay declared before the two fakes, which take a reference to it while the fixture is
  // being built.
  FakeFirewallState fw_;
  FakeRuleApi api_{fw_};
  FakeFirewallShell shell_{fw_};
  std::set<std::string> files_ = {"C:\\Apps\\app.exe", "C:\\Pelvorn\\pelvorn-helper.exe"};
  std::map<std::string, std::string> running_;
  std::vector<std::string> resets_;
  std::vector<std::string> log_;
  SyncEnvironment env_;
};

TEST_F(SyncEngine, ApplyOffLeavesTheFirewallUntouched) {
  fw_.rules.push_back(named("Pelvorn-old-out"));
  const auto r = sync_firewall_rules(settings(), {app_rule("proc:a", "a", "C:\\Apps\\app.exe", RuleAction::Block,
                                                           RuleAction::Block)},
                                     false, env_);
  EXPECT_EQ(r.sync_state, FirewallSyncState::PendingElevation);
  EXPECT_EQ(r.message, "Policy saved. Elevated helper required to update Windows Firewall.");
  // Neither way to the firewall may be touched, not even to list the rules.
  EXPECT_TRUE(fw_.api_calls.empty());
  EXPECT_TRUE(fw_.shell_calls.empty());
  EXPECT_TRUE(log_.empty());
  EXPECT_TRUE(fw_.has("Pelvorn-old-out"));
}

TEST_F(SyncEngine, RemovesOnlyRulesWhoseNameBeginsWithThePrefix) {
  // Two of the five match. The prefix is case-sensitive and includes the hyphen, so "pelvorn-x"
  // and the bare "Pelvorn" stay.
  fw_.rules = {named("Pelvorn-old-out"), named("pelvorn-x"), named("Pelvorn"), named("Other"), named("Pelvorn-old-in")};
  const auto r = sync({});
  EXPECT_EQ(r.sync_state, FirewallSyncState::Synced);
  EXPECT_EQ(r.message, "wrote 0 rule name(s), verified 0/0, removed ~2, skipped 0");
  EXPECT_FALSE(fw_.has("Pelvorn-old-out"));
  EXPECT_TRUE(fw_.has("pelvorn-x"));
  EXPECT_TRUE(fw_.has("Pelvorn"));
  EXPECT_EQ(log_.front(), "Pelvorn helper: sync starting (0 rules)");
  EXPECT_EQ(log_.back(), "Pelvorn helper: sync done: " + r.message);
}

TEST_F(SyncEngine, AskInBothDirectionsWritesNothingAndIsSynced) {
  // Ask stands for no rule at all, so the program is named in the message while the counts stay at
  // zero.
  const auto r = sync({app_rule("proc:app.exe", "app.exe", "C:\\Apps\\app.exe", RuleAction::Ask, RuleAction::Ask)});
  EXPECT_EQ(r.sync_state, FirewallSyncState::Synced);
  EXPECT_EQ(r.message,
            "wrote 0 rule name(s), verified 0/0, removed ~0, skipped 0. app.exe out=ask in=ask @ C:\\Apps\\app.exe");
}

TEST_F(SyncEngine, RuleWithoutAResolvableProgramIsSkippedAndTheRunFails) {
  // The path is a lone dash, which names no file, and no process of that name is running, so both
  // ways to find the program fail. With nothing written, the run must not claim that the block
  // works.
  const auto r = sync({app_rule("proc:gone.exe", "gone.exe", "\xE2\x80\x94", RuleAction::Allow, RuleAction::Block)});
  EXPECT_EQ(r.sync_state, FirewallSyncState::DryRun);
  EXPECT_EQ(r.message,
            "wrote 0 rule name(s), verified 0/0, removed ~0, skipped 1. skipped gone.exe (no path \xE2\x80\x94 open the "
            "app, then Block again). FAILED \xE2\x80\x94 Windows Firewall has no Pelvorn rules. Block is NOT active.");
}

TEST_F(SyncEngine, BlockOutAllowInIsWrittenVerifiedAndResetsConnections) {
  const auto r = sync({app_rule("proc:app.exe", "app.exe", "C:\\Apps\\app.exe", RuleAction::Allow, RuleAction::Block)});
  EXPECT_EQ(r.sync_state, FirewallSyncState::Synced);
  EXPECT_EQ(r.message,
            "wrote 2 rule name(s), verified 2/2, removed ~0, skipped 0, reset 2 TCP conn(s). app.exe out=block in=allow "
            "@ C:\\Apps\\app.exe. Fully quit and reopen blocked apps if sites still load.");
  ASSERT_EQ(fw_.rules.size(), 2u);
  // Outbound is written before inbound; the tests that stop halfway rely on this order.
  EXPECT_EQ(fw_.rules[0].name, "Pelvorn-proc_app_exe-out");
  EXPECT_EQ(fw_.rules[0].action, platform::RuleVerdict::Block);
  EXPECT_EQ(fw_.rules[1].name, "Pelvorn-proc_app_exe-in");
  EXPECT_EQ(fw_.rules[1].direction, platform::RuleDirection::In);
  EXPECT_TRUE(fw_.rules[1].through_api);
  // One program is reset once, although two rules were written for it.
  EXPECT_EQ(resets_, std::vector<std::string>{"C:\\Apps\\app.exe"});
}

// The firewall is handed the program's exact path; the message a person
// reads (the page, the audit entry, the log) shows its hidden characters.
TEST_F(SyncEngine, AHostileNameIsWrittenExactlyAndShownVisibly) {
  const std::string name = "ev\nil FORGED \x1b[31m\xE2\x80\xAEtxt.exe";
  const std::string path = "C:\\Apps\\" + name;
  // The odd path has to be a known file, or the rule would be skipped before anything is written.
  files_.insert(path);
  const auto r = sync({app_rule("path:x", name, path, RuleAction::Allow, RuleAction::Block)});
  EXPECT_EQ(r.sync_state, FirewallSyncState::Synced);
  ASSERT_EQ(fw_.rules.size(), 2u);
  EXPECT_EQ(fw_.rules[0].application, path);
  EXPECT_EQ(resets_, std::vector<std::string>{path});
  // The line feed becomes a backslash and n, the escape byte becomes \x1b, and the three bytes of
  // the direction mark become U+202E. Ordinary characters, the bracket included, stay as they are.
  const std::string shown = "ev\\nil FORGED \\x1b[31mU+202Etxt.exe";
  EXPECT_NE(r.message.find(shown + " out=block in=allow @ C:\\Apps\\" + shown), std::string::npos) << r.message;
  EXPECT_EQ(log_.back(), "Pelvorn helper: sync done: " + r.message);
  // The raw characters must be gone from the whole message, not just from the part compared above.
  for (const char* raw : {"\n", "\x1b", "\xE2\x80\xAE"}) {
    EXPECT_EQ(r.message.find(raw), std::string::npos) << r.message;
  }
}

TEST_F(SyncEngine, ProgramPathsAreNormalisedOrLookedUpFromTheRunningProcess) {
  // The first rule's path loses its prefix and gets a backslash, which gives this file. The second
  // has a bare name as path and is resolved through the running process. The third has a full path
  // that does not exist and no process to fall back on.
  files_.insert("C:\\x");
  running_["run.exe"] = "C:\\Apps\\app.exe";
  const auto r = sync({app_rule("path:a", "a.exe", "\\\\?\\C:/x", RuleAction::Allow, RuleAction::Allow),
                       app_rule("proc:run.exe", "run.exe", "run.exe", RuleAction::Allow, RuleAction::Allow),
                       app_rule("proc:none.exe", "none.exe", "C:\\missing.exe", RuleAction::Allow, RuleAction::Allow)});
  EXPECT_NE(r.message.find("a.exe out=allow in=allow @ C:\\x"), std::string::npos) << r.message;
  EXPECT_NE(r.message.find("run.exe out=allow in=allow @ C:\\Apps\\app.exe"), std::string::npos) << r.message;
  EXPECT_NE(r.message.find("skipped none.exe"), std::string::npos) << r.message;
  // A skipped rule alone does not fail the run as long as other rules were written and verified.
  EXPECT_EQ(r.sync_state, FirewallSyncState::Synced);
}

TEST_F(SyncEngine, RelativePathsAreNotPrograms) {
  // The file exists under its relative name, so the skip is due to the path not being absolute
  // rather than to a missing file.
  files_.insert("Apps\\app.exe");
  const auto r = sync({app_rule("p", "p.exe", "Apps/app.exe", RuleAction::Block, RuleAction::Block)});
  EXPECT_NE(r.message.find("skipped p.exe"), std::string::npos);
}

TEST_F(SyncEngine, ApiAddFailureFallsBackToTheShell) {
  fw_.fail_api_add = true;
  const auto r = sync({app_rule("proc:app.exe", "app.exe", "C:\\Apps\\app.exe", RuleAction::Ask, RuleAction::Block)});
  EXPECT_EQ(r.sync_state, FirewallSyncState::Synced);
  // Entry 0 is the line announcing the start, so the first thing that happens during the sync is
  // entry 1.
  EXPECT_EQ(log_[1], "Pelvorn helper: COM add failed (access denied), trying netsh");
  ASSERT_EQ(fw_.rules.size(), 1u);
  EXPECT_FALSE(fw_.rules[0].through_api);
  // The add command has ten words. If the last shell call has another length, the second call is
  // taken instead.
  const auto& add = fw_.shell_calls.back().size() == 10 ? fw_.shell_calls.back() : fw_.shell_calls[1];
  EXPECT_EQ(add, (std::vector<std::string>{"advfirewall", "firewall", "add", "rule", "name=Pelvorn-proc_app_exe-out",
                                           "dir=out", "action=block", "program=C:\\Apps\\app.exe", "enable=yes",
                                           "profile=any"}));
}

TEST_F(SyncEngine, ApiAddThatStoresNothingFallsBackToTheShell) {
  // The API reports success but stores nothing, so the engine has to look the rule up after adding
  // it to notice.
  fw_.api_add_is_silent = true;
  const auto r = sync({app_rule("proc:app.exe", "app.exe", "C:\\Apps\\app.exe", RuleAction::Ask, RuleAction::Block)});
  EXPECT_EQ(r.sync_state, FirewallSyncState::Synced);
  EXPECT_EQ(log_[1], "Pelvorn helper: COM add reported ok but rule missing: Pelvorn-proc_app_exe-out");
  EXPECT_TRUE(fw_.has("Pelvorn-proc_app_exe-out"));
}

TEST_F(SyncEngine, ShellFailureWithEmptyOutputIsAnErrorAndNotSynced) {
  fw_.fail_api_add = true;
  fw_.shell_add_fails = true;
  const auto r = sync({app_rule("proc:app.exe", "app.exe", "C:\\Apps\\app.exe", RuleAction::Block, RuleAction::Block)});
  EXPECT_EQ(r.sync_state, FirewallSyncState::DryRun);
  // With no output to quote, the text falls back to the exit status; the doubled "exit" is the
  // expected wording.
  EXPECT_NE(r.message.find(" ERRORS: app.exe: netsh add failed: exit exit code: 1"), std::string::npos) << r.message;
  EXPECT_EQ(fw_.shell_calls.size(), 2u);  // the inbound write is not attempted
}

TEST_F(SyncEngine, PartialFailureIsNeverReportedAsSynced) {
  fw_.fail_api_add = true;
  // Of four names due, this one fails. The three others are written and verified, so the counts
  // look complete as 3/3, and the recorded error has to decide the result.
  fw_.shell_add_fails_for = "Pelvorn-proc_b-in";
  const auto r = sync({app_rule("proc:a", "a", "C:\\Apps\\app.exe", RuleAction::Block, RuleAction::Block),
                       app_rule("proc:b", "b", "C:\\Apps\\app.exe", RuleAction::Block, RuleAction::Block)});
  EXPECT_EQ(r.sync_state, FirewallSyncState::DryRun);
  EXPECT_NE(r.message.find("wrote 3 rule name(s), verified 3/3"), std::string::npos) << r.message;
  EXPECT_NE(r.message.find(" ERRORS: b: netsh add failed"), std::string::npos) << r.message;
}

TEST_F(SyncEngine, LockdownAddsItsFourRulesAfterTheApplicationRules) {
  const auto r = sync({app_rule("proc:app.exe", "app.exe", "C:\\Apps\\app.exe", RuleAction::Allow, RuleAction::Allow)},
                      FirewallMode::Lockdown);
  EXPECT_EQ(r.sync_state, FirewallSyncState::Synced);
  // Two application names plus four lockdown names.
  EXPECT_NE(r.message.find("wrote 6 rule name(s), verified 6/6"), std::string::npos) << r.message;
  std::vector<std::string> names;
  for (const auto& rule : fw_.rules) names.push_back(rule.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Pelvorn-proc_app_exe-out", "Pelvorn-proc_app_exe-in",
                                             "Pelvorn-lockdown-allow-self-out", "Pelvorn-lockdown-allow-self-in",
                                             "Pelvorn-lockdown-block-out", "Pelvorn-lockdown-block-in"}));
  EXPECT_EQ(fw_.rules[2].application, "C:\\Pelvorn\\pelvorn-helper.exe");
  // The block rules carry no program, which makes them apply to every program.
  EXPECT_EQ(fw_.rules[4].application, std::nullopt);
}

TEST_F(SyncEngine, LockdownWhoseFirstStepFailsIsNotSynced) {
  fw_.fail_api_add = true;
  fw_.shell_add_fails = true;
  const auto r = sync({}, FirewallMode::Lockdown);
  EXPECT_EQ(r.sync_state, FirewallSyncState::DryRun);
  // A single lockdown error is listed although there are four rules, because the sequence ends at
  // its first failed step.
  EXPECT_EQ(r.message,
            "wrote 0 rule name(s), verified 0/0, removed ~0, skipped 0 ERRORS: lockdown: netsh add failed: exit exit "
            "code: 1");
  EXPECT_FALSE(fw_.has("Pelvorn-lockdown-block-out"));
}

TEST_F(SyncEngine, IdsThatSanitiseAlikeGetDistinctStableNames) {
  // The dot of the first id becomes an underscore, so both ids turn into proc_a_exe. Sharing one
  // name would mix an allow and a block rule.
  const auto rules = std::vector<AppFirewallRule>{
      app_rule("proc:a.exe", "a.exe", "C:\\Apps\\app.exe", RuleAction::Ask, RuleAction::Allow),
      app_rule("proc:a_exe", "a_exe", "C:\\Apps\\app.exe", RuleAction::Ask, RuleAction::Block)};
  const auto first = sync(rules);
  EXPECT_EQ(first.sync_state, FirewallSyncState::Synced);
  ASSERT_EQ(fw_.rules.size(), 2u);
  // The first rule keeps the plain name, and the later one gets something appended.
  EXPECT_EQ(fw_.rules[0].name, "Pelvorn-proc_a_exe-out");
  EXPECT_EQ(fw_.rules[0].action, platform::RuleVerdict::Allow);
  EXPECT_TRUE(fw_.rules[1].name.starts_with("Pelvorn-proc_a_exe-")) << fw_.rules[1].name;
  EXPECT_EQ(fw_.rules[1].action, platform::RuleVerdict::Block);
  const std::string second_name = fw_.rules[1].name;
  // Syncing the same rules again must find the same names, or verdicts and clean-up would drift
  // from one run to the next.
  sync(rules);
  ASSERT_EQ(fw_.rules.size(), 2u);
  EXPECT_EQ(fw_.rules[1].name, second_name);
}

TEST_F(SyncEngine, FailedListingRemovesTheKnownNamesThroughTheShellAndCountsWhatWentAway) {
  fw_.fail_listing = true;
  // Asking in both directions writes nothing back, so the rules left afterwards show the removal
  // alone.
  const auto rule = app_rule("proc:app.exe", "app.exe", "C:\\Apps\\app.exe", RuleAction::Ask, RuleAction::Ask);
  struct Case {
    std::vector<std::string> present;
    std::string removed;
    std::string error;
  };
  // Six known names: the four lockdown rules and the rule's two directions.
  const Case cases[] = {
      {{"Pelvorn-proc_app_exe-in", "Pelvorn-lockdown-block-out", "Pelvorn-unknown-out"}, "removed ~2",
       " ERRORS: rule listing failed (listing refused), removed 2 of 6 known names"},
      {{"Pelvorn-unknown-out"}, "removed ~0", " ERRORS: rule listing failed (listing refused), removed 0 of 6 known names"},
  };
  // In the first case two of the six known names are present, giving "removed 2 of 6"; in the
  // second none is. The count is of rules that went away, not of deletions tried.
  for (const auto& c : cases) {
    fw_.rules.clear();
    for (const auto& name : c.present) fw_.rules.push_back(named(name));
    const auto r = sync({rule});
    EXPECT_FALSE(fw_.has("Pelvorn-proc_app_exe-in"));
    EXPECT_FALSE(fw_.has("Pelvorn-lockdown-block-out"));
    EXPECT_TRUE(fw_.has("Pelvorn-unknown-out")) << "a name the sync does not know stays";
    EXPECT_NE(r.message.find(c.removed), std::string::npos) << r.message;
    EXPECT_NE(r.message.find(c.error), std::string::npos) << r.message;
    // The leftover rule could still be in force, so a failed listing is an error even when the
    // known names were removed.
    EXPECT_EQ(r.sync_state, FirewallSyncState::DryRun);
  }
}

// The user clears an application's rule, and the next sync's listing
// fails: the cleared rule's names are no longer among the rules it is
// given, but the previous sync wrote them, so they go too.
TEST_F(SyncEngine, FailedListingAlsoRemovesWhatThePreviousSyncWrote) {
  std::vector<std::string> previous;
  // The engine reads this list as the names it wrote last time and replaces it with those of the
  // current run, so it must outlive both syncs.
  env_.previous_names = &previous;
  const auto kept = app_rule("proc:app.exe", "app.exe", "C:\\Apps\\app.exe", RuleAction::Block, RuleAction::Block);
  const auto cleared = app_rule("proc:gone.exe", "gone.exe", "C:\\Apps\\app.exe", RuleAction::Block, RuleAction::Block);
  ASSERT_EQ(sync({kept, cleared}).sync_state, FirewallSyncState::Synced);
  ASSERT_TRUE(fw_.has("Pelvorn-proc_gone_exe-out"));
  EXPECT_EQ(previous, (std::vector<std::string>{"Pelvorn-proc_app_exe-out", "Pelvorn-proc_app_exe-in",
                                                "Pelvorn-proc_gone_exe-out", "Pelvorn-proc_gone_exe-in"}));

  fw_.fail_listing = true;
  const auto r = sync({kept});
  EXPECT_FALSE(fw_.has("Pelvorn-proc_gone_exe-out")) << r.message;
  EXPECT_FALSE(fw_.has("Pelvorn-proc_gone_exe-in")) << r.message;
  EXPECT_TRUE(fw_.has("Pelvorn-proc_app_exe-out"));
  // Eight names are known: four of lockdown and the four written before, with the kept rule's two
  // counted once. The lockdown names are not present, so four go away.
  EXPECT_NE(r.message.find("removed 4 of 8 known names"), std::string::npos) << r.message;
  // The cleared rule's names are dropped from the list once their rules are gone.
  EXPECT_EQ(previous, (std::vector<std::string>{"Pelvorn-proc_app_exe-out", "Pelvorn-proc_app_exe-in"}));
}

TEST_F(SyncEngine, ExistenceFallsBackToTheShellWhenTheApiLookUpFails) {
  // The rule is added through the API as usual, but checking for it there fails, so the shell has
  // to confirm that it exists.
  fw_.fail_api_find = true;
  const auto r = sync({app_rule("proc:app.exe", "app.exe", "C:\\Apps\\app.exe", RuleAction::Allow, RuleAction::Ask)});
  EXPECT_EQ(r.sync_state, FirewallSyncState::Synced);
  EXPECT_NE(r.message.find("verified 1/1"), std::string::npos) << r.message;
}

TEST(NetshFailureText, FirstNonEmptyLineOrTheExitStatus) {
  struct Case {
    platform::CapturedOutput out;
    std::string expected;
  };
  // A small exit code is shown in decimal and a large one in hexadecimal. The second text is used
  // when the first is empty, and its explicit length of 10 keeps the zero byte, which is dropped
  // from the result. Long lines are cut at 180 characters, and an invalid byte becomes the
  // replacement character.
  const Case cases[] = {
      {{"", "", 1}, "exit exit code: 1"},
      {{"", "", 0x80070005u}, "exit exit code: 0x80070005"},
      {{"  The requested operation requires elevation.\r\nmore\n", "", 1},
       "The requested operation requires elevation."},
      {{"", std::string("err\0 line\n", 10), 1}, "err line"},
      {{std::string(300, 'x'), "", 1}, std::string(180, 'x')},
      {{"\xFF\n", "", 1}, "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(netsh_failure_text(c.out), c.expected);
}

}  // namespace
}  // namespace pelvorn::firewall
