// One application's rule through the handler: what set_app_firewall_rule
// checks, how it keys and resolves the application, what it changes beside
// the rule (mode, audit, alert, asks), the hints and the background start;
// the lookup's and the clearing's fallbacks from the path to the name.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "alerts/alert_raising.hpp"
#include "core/text.hpp"
#include "firewall/sync_engine.hpp"
#include "firewall_fixture.hpp"
#include "json_fields.hpp"
#include "storage/firewall.hpp"

namespace pelvorn::commands {
namespace {

// A JSON object from keys and raw JSON values.
std::string object(std::initializer_list<std::pair<std::string, std::string>> members) {
  std::string out = "{";
  for (const auto& [key, value] : members) {
    // True once a member has been written, so the first gets no comma and an empty list gives {}.
    if (out.size() > 1) out += ',';
    out += json_text(key) + ":" + value;
  }
  return out + "}";
}

// Expected after a finished sync when no path is known and a direction is set to block or allow.
// The hints begin with a blank because they are appended directly to the sync's message.
constexpr std::string_view kWarning =
    " Warning: no executable path \u2014 Windows may not have blocked this app. Re-open the app while it is running.";
// Expected after a finished sync when the path is known and at least one direction is blocked.
constexpr std::string_view kTip = " Tip: close and reopen the app so existing connections drop.";
// Expected when the sync is still pending and no path is known; the background suffix may follow
// it.
constexpr std::string_view kAlso =
    " Also: executable path missing \u2014 start the app once so Pelvorn can resolve its path.";
// The complete message of a clearing that found no rule; it comes with the state DryRun.
const std::string kNothingToClear = "No custom rule to clear \u2014 already at default.";

// Runs the set, get and delete commands for one application against the fakes and compares both
// the answer and what the store holds afterwards. elevated_ and helper_ choose the route of the
// sync: the in-process engine, the helper, or a pending result when neither can act. running_ and
// looked_up_ stand for the search among running programs, so a test can decide what that search
// finds and also prove that it was not needed.
class FirewallRuleCommands : public FirewallCommandTest {
 protected:
  void SetUp() override {
    FirewallCommandTest::SetUp();
    // Replaces the finder on the services object the base SetUp created, so the base must run
    // first. Names match by exact case, and each request is noted even if nothing is found.
    services_->find_process_path = [this](std::string_view name) -> std::optional<std::string> {
      looked_up_.emplace_back(name);
      auto it = running_.find(std::string(name));
      if (it == running_.end()) return std::nullopt;
      return it->second;
    };
    // Background syncs are recorded, never run.
    spawn_fails_ = true;
  }

  // A file that exists, as a UTF-8 path.
  std::string existing_file(const std::string& name) {
    const auto p = dir_ / name;
    std::ofstream(p) << "x";
    return p.string();
  }

  // The limits here and in audit() are the ceilings of the list commands, far above what these
  // tests write.
  std::vector<AppFirewallRule> rules() { return storage::load_firewall_rules(*store_, 500).value(); }
  std::vector<FirewallAuditEntry> audit() { return storage::load_firewall_audit(*store_, 200).value(); }
  FirewallMode mode() { return storage::load_firewall_settings(*store_).value().mode; }
  // Mode and profile are saved together, so a call without a profile also sets it back to Home.
  void set_mode(FirewallMode m, FirewallProfile p = FirewallProfile::Home) {
    ASSERT_TRUE(storage::save_firewall_settings(*store_, {m, p}));
  }
  // Writes to the store directly, without the command's checks, audit entry or sync, so a test
  // starts with rules but an empty audit list.
  void add_rule(std::string_view name, std::optional<std::string_view> path, RuleAction in = RuleAction::Block,
                RuleAction out = RuleAction::Block) {
    ASSERT_TRUE(storage::upsert_firewall_rule(*store_, name, path, in, out, 1));
  }

  // The sync result of a set_app_firewall_rule answer: [rule, result].
  static std::string result_part(const std::string& answer) {
    // The answer is an array of the rule and the result. Starting one past the comma and taking
    // size - start - 2 characters drops that comma and the closing bracket: in [R,{"syncState":1}]
    // start is 2 and the size 19, which leaves the 15 characters of the object. Without a result
    // the string is empty, and the comparison fails instead of substr throwing.
    const auto start = answer.find(",{\"syncState\"");
    return start == std::string::npos ? std::string() : answer.substr(start + 1, answer.size() - start - 2);
  }
  static std::string result(FirewallSyncState state, const std::string& message) {
    return to_json(FirewallSyncResult{state, message});
  }
  static std::string pending() { return std::string(firewall::kPendingElevationMessage); }

  // What the finder answers: process name to path.
  std::map<std::string, std::string> running_;
  // The names the finder was asked for, in order and with repeats.
  std::vector<std::string> looked_up_;
};

TEST_F(FirewallRuleCommands, RefusedArgumentsWriteNothing) {
  // Shared by the first three cases: an empty name, one of blanks alone (U+3000 counts as a blank)
  // and one of 261 characters.
  const std::string name_error = json_text("process_name must be 1\u2013260 characters");
  const struct {
    std::string args;
    std::string error;
  } cases[] = {
      {object({{"processName", R"("")"}, {"inbound", R"("allow")"}, {"outbound", R"("allow")"}}), name_error},
      {object({{"processName", json_text(" \t\u3000 ")}, {"inbound", R"("allow")"}, {"outbound", R"("allow")"}}),
       name_error},
      {object({{"processName", json_text(std::string(261, 'a'))}, {"inbound", R"("allow")"},
               {"outbound", R"("allow")"}}),
       name_error},
      // Counted before trimming, so blanks alone can be too long.
      {object({{"processName", R"("tool.exe")"}, {"executablePath", json_text(std::string(1025, ' '))},
               {"inbound", R"("allow")"}, {"outbound", R"("allow")"}}),
       json_text("executable_path too long")},
      {object({{"processName", R"("tool.exe")"}, {"inbound", R"("Block")"}, {"outbound", R"("allow")"}}),
       json_text("invalid inbound action: Block")},
      {object({{"processName", R"("tool.exe")"}, {"inbound", R"("allow")"}, {"outbound", R"("allow ")"}}),
       json_text("invalid outbound action: allow ")},
      // The existence check would read the text before the NUL and the rule
      // would carry all of it.
      {object({{"processName", R"("tool.exe\u0000evil.exe")"}, {"inbound", R"("block")"}, {"outbound", R"("block")"}}),
       json_text("invalid argument `processName` of command set_app_firewall_rule: the text holds a NUL character")},
      {object({{"processName", R"("tool.exe")"}, {"executablePath", R"("C:\\Tools\\tool.exe\u0000 --x")"},
               {"inbound", R"("block")"}, {"outbound", R"("block")"}}),
       json_text("invalid argument `executablePath` of command set_app_firewall_rule: the text holds a NUL "
                 "character")},
  };
  for (const auto& c : cases) {
    const auto r = call("set_app_firewall_rule", c.args);
    EXPECT_FALSE(r.ok) << c.args;
    EXPECT_EQ(r.json, c.error) << c.args;
  }
  // The checks come before every effect: besides the rule there is no audit entry, no change of
  // mode, no sync and not even a search for the running program.
  EXPECT_TRUE(rules().empty());
  EXPECT_TRUE(audit().empty());
  EXPECT_EQ(mode(), FirewallMode::AllowAll);
  EXPECT_TRUE(engine_calls_.empty());
  EXPECT_TRUE(looked_up_.empty());
}

TEST_F(FirewallRuleCommands, LengthLimitsCountCharactersForTheNameAndBytesForThePath) {
  std::string wide;
  for (int i = 0; i < 200; ++i) wide += "\u00e9";  // 400 bytes, 200 characters
  // Both names are accepted: 260 characters is the limit itself, and the other has 200 characters
  // in 400 bytes. The path is exactly 1024 bytes of blanks, which passes the length check and then
  // counts as no path.
  for (const std::string& name : {std::string(260, 'a'), wide}) {
    const auto r = call("set_app_firewall_rule",
                        object({{"processName", json_text(name)}, {"executablePath", json_text(std::string(1024, ' '))},
                                {"inbound", R"("block")"}, {"outbound", R"("block")"}}));
    EXPECT_TRUE(r.ok) << r.json;
  }
  // Without a path each name is its own key, so the two calls leave two rules.
  EXPECT_EQ(rules().size(), 2u);
}

// The name is stored trimmed with its case, and keyed lower-cased; an
// unusable path falls back to the running process's, and with none running
// the rule has no path.
TEST_F(FirewallRuleCommands, TheApplicationIsKeyedByItsResolvedPathElseItsName) {
  const std::string file = existing_file("Tool.exe");
  // Spelled like the name after trimming, since the fake finder compares exactly.
  running_["Tool.exe"] = "/running/Tool.exe";
  // The first two paths exist and are used. The other five forms, a lone dash, an empty text, a
  // missing file, null and no key, all lead to the running program.
  const struct {
    std::string path_arg;  // raw JSON, empty for no key
    std::optional<std::string> stored;
  } cases[] = {
      {json_text("  " + file + " \t"), file},
      {json_text(dir_.path().string()), dir_.path().string()},  // a folder counts
      {json_text("\u2014"), "/running/Tool.exe"},
      {json_text(""), "/running/Tool.exe"},
      {json_text(file + ".missing"), "/running/Tool.exe"},
      {"null", "/running/Tool.exe"},
      {"", "/running/Tool.exe"},
  };
  for (const auto& c : cases) {
    std::string args = R"({"processName":"  Tool.exe  ","inbound":"block","outbound":"ask")";
    // The object is still open here; its closing brace is added in the call, so the optional key
    // can go in before it.
    if (!c.path_arg.empty()) args += R"(,"executablePath":)" + c.path_arg;
    const auto r = call("set_app_firewall_rule", args + "}");
    ASSERT_TRUE(r.ok) << r.json;
    const auto rule = storage::find_app_rule(*store_, "Tool.exe", c.stored).value();
    ASSERT_TRUE(rule) << c.path_arg;
    // The key is lower-cased while the stored path, checked below, keeps its case.
    EXPECT_EQ(rule->id, "path:" + text::ascii_lower(*c.stored));
    EXPECT_EQ(rule->process_name, "Tool.exe");
    EXPECT_EQ(rule->executable_path, c.stored);
    // The answer must open with the rule exactly as the store now holds it.
    EXPECT_EQ(r.json.rfind("[" + to_json(*rule) + ",", 0), 0u) << r.json;
  }
  // One search for each of the five unusable paths and none for the two that exist.
  EXPECT_EQ(looked_up_, std::vector<std::string>(5, "Tool.exe"));

  running_.clear();
  // The finder now knows nothing, so the rule falls to the name. The path rules from above stay
  // beside it, which is why it is fetched by its id.
  const auto r = call("set_app_firewall_rule", R"({"processName":" Tool.EXE ","inbound":"allow","outbound":"block"})");
  ASSERT_TRUE(r.ok) << r.json;
  const auto rule = storage::get_firewall_rule(*store_, "proc:tool.exe").value();
  ASSERT_TRUE(rule);
  EXPECT_EQ(rule->process_name, "Tool.EXE");
  EXPECT_EQ(rule->executable_path, std::nullopt);
}

TEST_F(FirewallRuleCommands, DecidingAnythingLeavesAllowAllButNoOtherMode) {
  // Asking in both directions decides nothing, so that row stays in AllowAll; one decided
  // direction is enough to leave it. Lockdown and AskToConnect are kept whatever is set.
  const struct {
    FirewallMode before;
    std::string inbound, outbound;
    FirewallMode after;
  } cases[] = {
      {FirewallMode::AllowAll, "allow", "allow", FirewallMode::ClickToBlock},
      {FirewallMode::AllowAll, "ask", "block", FirewallMode::ClickToBlock},
      {FirewallMode::AllowAll, "ask", "ask", FirewallMode::AllowAll},
      {FirewallMode::Lockdown, "block", "block", FirewallMode::Lockdown},
      {FirewallMode::AskToConnect, "allow", "allow", FirewallMode::AskToConnect},
  };
  for (const auto& c : cases) {
    // Set anew in each round because the round before may have changed the mode. Public is not the
    // usual profile here, so a switch of mode that lost the profile would show.
    set_mode(c.before, FirewallProfile::Public);
    const auto r = call("set_app_firewall_rule", object({{"processName", R"("tool.exe")"},
                                                         {"inbound", json_text(c.inbound)},
                                                         {"outbound", json_text(c.outbound)}}));
    ASSERT_TRUE(r.ok) << r.json;
    EXPECT_EQ(storage::load_firewall_settings(*store_).value(), (FirewallSettings{c.after, FirewallProfile::Public}))
        << c.inbound << "/" << c.outbound;
  }
}

// Written, audited with its alert and synced: the sync sends the new rule,
// and its own audit entry (written later) lies above the rule's.
TEST_F(FirewallRuleCommands, ASetIsAuditedAlertedAndSynced) {
  // With the helper down, elevation sends the sync to the in-process engine, which answers Synced.
  elevated_ = true;
  const std::string file = existing_file("tool.exe");
  const auto r = call("set_app_firewall_rule", object({{"processName", R"(" tool.exe ")"},
                                                       {"executablePath", json_text(file)},
                                                       {"inbound", R"("block")"},
                                                       {"outbound", R"("ask")"}}));
  ASSERT_TRUE(r.ok) << r.json;
  // The tip is there because inbound is blocked and the path is known.
  EXPECT_EQ(result_part(r.json), result(FirewallSyncState::Synced, engine_result_.message + std::string(kTip)));

  const auto entries = audit();
  // Checked before indexing. The newest comes first: the sync's entry at 0, the rule's at 1.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].action, "windows_sync");
  EXPECT_EQ(entries[1].action, "app_rule_updated");
  EXPECT_EQ(entries[1].detail, "inbound=block outbound=ask");
  EXPECT_EQ(entries[1].process_name, "tool.exe");
  EXPECT_EQ(entries[1].executable_path, file);
  // The fake clock gives a later number at each reading, so equal times mean that one reading
  // served both the rule and its audit entry.
  EXPECT_EQ(entries[1].timestamp, rules().at(0).updated_at);

  const auto raised = alerts::list_alerts(*store_, 10, std::nullopt, false).value();
  ASSERT_EQ(raised.size(), 2u);
  // An alert takes its id from its audit entry. The sync raised one as well, which puts the rule's
  // at index 1 here too.
  EXPECT_EQ(raised[1].id, "audit:" + std::to_string(entries[1].id));
  EXPECT_EQ(raised[1].title, "App firewall rule updated");
  EXPECT_EQ(raised[1].executable_path, file);

  ASSERT_EQ(engine_calls_.size(), 1u);
  // The engine received the new rule, so the rule has to be stored before the sync loads its list.
  ASSERT_EQ(engine_calls_[0].rules.size(), 1u);
  EXPECT_EQ(engine_calls_[0].rules[0], rules().at(0));
  EXPECT_TRUE(engine_calls_[0].apply);
  EXPECT_TRUE(spawned_.empty());
}

// At most one hint, by the sync's state and whether a path is known; a sync
// that did not reach the firewall goes on in the background unless the
// caller forbids elevation.
TEST_F(FirewallRuleCommands, HintsAndTheBackgroundStartFollowTheSyncAndThePath) {
  const std::string file = existing_file("app.exe");
  const std::string uac(kBackgroundSyncSuffix);
  // While elevated, a missing path brings the warning even for allow in both directions; with a
  // path, just a blocked direction brings the tip. While not elevated, a missing path brings the
  // other hint, and the background suffix follows unless elevateIfNeeded is false.
  const struct {
    bool elevated;
    bool path;
    std::string inbound, outbound;
    std::string elevate;  // raw JSON of elevateIfNeeded, empty for no key
    std::string suffix;
    bool background;
  } cases[] = {
      {true, false, "block", "allow", "", std::string(kWarning), false},
      {true, false, "allow", "allow", "", std::string(kWarning), false},
      {true, true, "allow", "block", "", std::string(kTip), false},
      {true, true, "allow", "allow", "", "", false},
      {true, true, "ask", "ask", "true", "", false},
      {false, false, "block", "block", "", std::string(kAlso) + uac, true},
      {false, false, "block", "block", "null", std::string(kAlso) + uac, true},
      {false, true, "block", "block", "true", uac, true},
      {false, true, "block", "block", "false", "", false},
      {false, false, "allow", "allow", "false", std::string(kAlso), false},
  };
  for (const auto& c : cases) {
    elevated_ = c.elevated;
    // The list grows over the rounds, so it is emptied to show this round's start alone.
    spawned_.clear();
    std::string args = object({{"processName", R"("app.exe")"},
                               {"executablePath", c.path ? json_text(file) : "null"},
                               {"inbound", json_text(c.inbound)},
                               {"outbound", json_text(c.outbound)}});
    // Inserted just before the closing brace, which keeps the object valid; an empty value leaves
    // the key out.
    if (!c.elevate.empty()) args.insert(args.size() - 1, R"(,"elevateIfNeeded":)" + c.elevate);
    const auto r = call("set_app_firewall_rule", args);
    ASSERT_TRUE(r.ok) << r.json;
    // The helper is down in every round, so elevation alone decides between a finished sync and a
    // pending one.
    const auto state = c.elevated ? FirewallSyncState::Synced : FirewallSyncState::PendingElevation;
    const std::string base = c.elevated ? engine_result_.message : pending();
    // The full message is compared, so a second hint or a wrong order of hint and suffix fails as
    // well.
    EXPECT_EQ(result_part(r.json), result(state, base + c.suffix)) << args;
    EXPECT_EQ(spawned_, c.background ? std::vector<std::string>{std::string(kSyncThreadName)}
                                     : std::vector<std::string>{})
        << args;
  }
  // What the store records as the last message is the sync's own.
  EXPECT_EQ(meta(kLastSyncMessageKey), pending());
}

TEST_F(FirewallRuleCommands, ASetResolvesTheOpenAsksItNowDecides) {
  const std::string file = existing_file("tool.exe");
  const auto ask = [](std::string id, std::optional<std::string> path, std::string name = "tool.exe") {
    PendingAsk a;
    a.id = std::move(id);
    a.timestamp = 5;
    a.process_name = std::move(name);
    a.executable_path = std::move(path);
    a.remote_ip = "192.0.2.1";
    a.remote_port = 443;
    a.protocol = "TCP";
    a.direction = "outbound";
    return a;
  };
  // One ask with the rule's path, one with the same name but no path, and one of another
  // application. The rule is keyed by path, so just the first is decided by it.
  for (const auto& a : {ask("ask:same-path", file), ask("ask:no-path", std::nullopt),
                        ask("ask:other-app", std::nullopt, "other.exe")}) {
    ASSERT_TRUE(storage::insert_pending_ask(*store_, a));
  }
  ASSERT_TRUE(call("set_app_firewall_rule", object({{"processName", R"("tool.exe")"},
                                                    {"executablePath", json_text(file)},
                                                    {"inbound", R"("allow")"},
                                                    {"outbound", R"("allow")"}}))
                  .ok);
  std::vector<std::string> open;
  const auto pending = storage::load_pending_asks(*store_, 100).value();
  for (const auto& a : pending) open.push_back(a.id);
  // All three share timestamp 5, so sorting keeps the check free of how the store orders ties.
  std::sort(open.begin(), open.end());
  EXPECT_EQ(open, (std::vector<std::string>{"ask:no-path", "ask:other-app"}));
}

// A sync that fails answers its text; what was written before it stays.
TEST_F(FirewallRuleCommands, AFailedSyncAnswersItsTextAndKeepsTheWrites) {
  // The sync fails when it records its time, at a point where the rule and the mode are already
  // stored.
  refuse_meta_key(kLastSyncMsKey);
  const auto set = call("set_app_firewall_rule", R"({"processName":"tool.exe","inbound":"block","outbound":"block"})");
  EXPECT_FALSE(set.ok);
  EXPECT_EQ(set.json.rfind("\"sqlite error: ", 0), 0u) << set.json;
  // The write is not undone, so an error answer does not mean that nothing changed.
  EXPECT_EQ(rules().size(), 1u);
  EXPECT_EQ(mode(), FirewallMode::ClickToBlock);

  const auto cleared = call("delete_app_firewall_rule", R"({"processName":"tool.exe"})");
  EXPECT_FALSE(cleared.ok);
  EXPECT_EQ(cleared.json.rfind("\"sqlite error: ", 0), 0u) << cleared.json;
  // The clearing likewise takes effect although its answer is an error.
  EXPECT_TRUE(rules().empty());
  const auto entries = audit();
  // One entry for the set and one for the clearing; the failed syncs left none.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].action, "app_rule_deleted");
  // Neither helper nor elevation is there and elevation is not forbidden, yet a sync that ends in
  // an error starts nothing in the background.
  EXPECT_TRUE(spawned_.empty());
}

TEST_F(FirewallRuleCommands, LookupFallsBackFromThePathToTheName) {
  // Allowed in both directions, while the path rule below takes add_rule's default of block, so
  // the two answers cannot be confused.
  add_rule("Tool.exe", std::nullopt, RuleAction::Allow, RuleAction::Allow);
  add_rule("Tool.exe", std::string_view("/X/Tool.exe"));
  // The outer value() is the storage result, the inner one the optional rule; a missing rule
  // throws here instead of giving a wrong expectation.
  const auto name_rule = to_json(storage::get_firewall_rule(*store_, "proc:tool.exe").value().value());
  const auto path_rule = to_json(storage::get_firewall_rule(*store_, "path:/x/tool.exe").value().value());
  const struct {
    std::string args;
    std::string answer;
  } cases[] = {
      {R"({"processName":" tool.exe "})", name_rule},
      {R"({"processName":"TOOL.EXE","executablePath":"/x/TOOL.exe"})", path_rule},
      {R"({"processName":"tool.exe","executablePath":"/other/tool.exe"})", name_rule},
      {R"({"processName":"tool.exe","executablePath":""})", name_rule},
      // The path is used as received: blanks make it another key.
      {R"({"processName":"tool.exe","executablePath":" /x/tool.exe"})", name_rule},
      // A path's rule is keyed by the path alone.
      {R"({"processName":"other.exe","executablePath":"/x/tool.exe"})", path_rule},
      {R"({"processName":"other.exe"})", "null"},
      {R"({"processName":" \t "})", json_text("process_name required")},
  };
  // Answers and errors go through the same comparison: an application without a rule gives null, a
  // blank name the error text.
  for (const auto& c : cases) EXPECT_EQ(call("get_app_firewall_rule", c.args).json, c.answer) << c.args;
}

// Cleared by id, else by name (the path's rule first): audited, alerted and
// synced; the lists show the rule gone and the sync's entry above the
// clearing's.
TEST_F(FirewallRuleCommands, ClearingByIdOrByApplication) {
  elevated_ = true;
  add_rule("Tool.exe", std::string_view("/X/Tool.exe"));
  add_rule("Tool.exe", std::nullopt);
  add_rule("Other.exe", std::nullopt);

  // The first two rounds name the same path. The first removes its rule, so the second finds none
  // there and falls back to the name. In the third the blank id counts as no id, and the name is
  // used.
  const struct {
    std::string args;
    std::string deleted;
  } cases[] = {
      {R"({"processName":"tool.exe","executablePath":"/x/tool.exe","elevateIfNeeded":false})", "path:/x/tool.exe"},
      {R"({"processName":" Tool.exe ","executablePath":"/x/tool.exe"})", "proc:tool.exe"},
      {R"({"id":" ","processName":"other.exe"})", "proc:other.exe"},
  };
  for (const auto& c : cases) {
    // Taken before the call, so the size check proves that exactly one rule went in each round.
    const auto before = rules();
    const auto r = call("delete_app_firewall_rule", c.args);
    ASSERT_TRUE(r.ok) << r.json;
    // A clearing answers the sync's bare message; the hints of a set are not added.
    EXPECT_EQ(r.json, result(FirewallSyncState::Synced, engine_result_.message)) << c.args;
    EXPECT_EQ(rules().size(), before.size() - 1) << c.args;
    EXPECT_FALSE(storage::get_firewall_rule(*store_, c.deleted).value()) << c.args;
  }
  EXPECT_EQ(call("list_firewall_rules").json, "[]");

  const auto listed = call("list_firewall_audit", R"({"limit":2})");
  EXPECT_EQ(field_values(listed.json, "action"),
            (std::vector<std::string>{"\"windows_sync\"", "\"app_rule_deleted\""}));
  const auto entries = audit();
  // Each round left two entries, the sync's above the clearing's. Of the six, index 1 is the
  // clearing of the last round and index 5 that of the first.
  EXPECT_EQ(entries[1].detail, "cleared custom allow/block \u2014 restored default");
  EXPECT_EQ(entries[1].process_name, "Other.exe");
  EXPECT_EQ(entries[1].executable_path, std::nullopt);
  // The path as the rule stored it, not the lower-case form the call was given.
  EXPECT_EQ(entries[5].executable_path, "/X/Tool.exe");
  const auto raised = alerts::list_alerts(*store_, 10, std::nullopt, false).value();
  EXPECT_EQ(raised[1].title, "App firewall rule cleared");

  // The id is matched exactly, as stored.
  add_rule("Tool.exe", std::nullopt);
  EXPECT_EQ(call("delete_app_firewall_rule", R"({"id":"PROC:tool.exe","elevateIfNeeded":false})").json,
            result(FirewallSyncState::DryRun, kNothingToClear));
  // The same id in its stored case does clear the rule.
  EXPECT_TRUE(call("delete_app_firewall_rule", R"({"id":"proc:tool.exe"})").ok);
  EXPECT_TRUE(rules().empty());
}

// No sync runs, so there is nothing a helper brought up could change.
TEST_F(FirewallRuleCommands, NothingToClearWritesNothingAndStartsNothing) {
  // An unknown application is a normal answer with the state DryRun, while a call that names
  // neither an id nor an application is an error.
  const struct {
    std::string args;
    std::string answer;
    bool background;
  } cases[] = {
      {R"({"processName":"ghost.exe"})", result(FirewallSyncState::DryRun, kNothingToClear), false},
      {R"({"id":"proc:ghost.exe","elevateIfNeeded":false})", result(FirewallSyncState::DryRun, kNothingToClear),
       false},
      {R"({"id":null,"processName":null})", json_text("rule id or process_name required"), false},
      {R"({"id":" ","processName":"\t"})", json_text("rule id or process_name required"), false},
  };
  for (const auto& c : cases) {
    spawned_.clear();
    EXPECT_EQ(call("delete_app_firewall_rule", c.args).json, c.answer) << c.args;
    // Neither helper nor elevation is there, so a sync would have been pending and, in the first
    // case, gone on in the background. No start shows that the command stopped before it.
    EXPECT_EQ(spawned_.size(), c.background ? 1u : 0u) << c.args;
  }
  EXPECT_TRUE(audit().empty());
  EXPECT_TRUE(engine_calls_.empty());
  // The time of the last sync is still unset, so the page cannot take this for a sync.
  EXPECT_EQ(meta(kLastSyncMsKey), std::nullopt);
}

// A listed rule whose program has since moved or been removed: the page
// sends the stored path back, and the change goes to that rule instead of a
// new name rule beside it that the old path rule would outrank.
TEST_F(FirewallRuleCommands, AStoredPathThatIsGoneFromDiskStillNamesItsRule) {
  // The folder "gone" is not created, so the path cannot exist on disk.
  const std::string gone = (dir_ / "gone" / "Game.exe").string();
  add_rule("Game.exe", gone);
  running_["Game.exe"] = existing_file("Game.exe");  // a copy elsewhere runs
  // As stored, with blanks around it, and in upper case: the path is trimmed and lower-cased
  // before it is compared with the keys.
  for (const std::string& given : {gone, "  " + gone + " ", text::ascii_upper(gone)}) {
    const auto r = call("set_app_firewall_rule", object({{"processName", R"("Game.exe")"},
                                                         {"executablePath", json_text(given)},
                                                         {"inbound", R"("allow")"},
                                                         {"outbound", R"("allow")"}}));
    ASSERT_TRUE(r.ok) << r.json;
    const auto all = rules();
    // A second rule would mean that the change went to the running copy or to the name.
    ASSERT_EQ(all.size(), 1u) << given;
    EXPECT_EQ(all[0].id, "path:" + text::ascii_lower(gone));
    EXPECT_EQ(all[0].inbound, RuleAction::Allow);
    EXPECT_EQ(all[0].outbound, RuleAction::Allow);
    // Puts block back, so that the next spelling has to write allow itself and cannot pass on the
    // result of this round.
    ASSERT_TRUE(storage::upsert_firewall_rule(*store_, "Game.exe", gone, RuleAction::Block, RuleAction::Block, 1));
  }
  // The stored rule is found before any search for a running program; otherwise the copy's path
  // would have won.
  EXPECT_TRUE(looked_up_.empty());

  // A missing path that no rule holds still resolves through the running
  // program.
  const auto r = call("set_app_firewall_rule", object({{"processName", R"("Game.exe")"},
                                                       {"executablePath", json_text(gone + ".old")},
                                                       {"inbound", R"("block")"},
                                                       {"outbound", R"("block")"}}));
  ASSERT_TRUE(r.ok) << r.json;
  // Just this last call had to search, as its path matches neither a file nor a rule.
  EXPECT_EQ(looked_up_, std::vector<std::string>{"Game.exe"});
  // The new rule is keyed by the running copy's path and stands beside the old one.
  EXPECT_EQ(rules().size(), 2u);
}

// The background sync is for a sync that did not reach the firewall; a dry
// run reports what the firewall itself refused, which a second run through
// the same route repeats, so it is answered as it is.
TEST_F(FirewallRuleCommands, OnlyASyncThatDidNotReachTheFirewallGoesOnInTheBackground) {
  const std::string file = existing_file("app.exe");
  const FirewallSyncResult refused{FirewallSyncState::DryRun, "wrote 2 rule name(s), verified 0/2 ERRORS: x"};
  const std::string uac(kBackgroundSyncSuffix);
  // route is just the label in a failure; answer is the expected result for the set and the
  // clearing alike.
  const struct {
    const char* route;
    bool elevated;
    bool helper_up;
    FirewallSyncResult answer;
    bool background;
  } cases[] = {
      {"helper refuses the rules", false, true, refused, false},
      {"elevated engine refuses the rules", true, false, refused, false},
      {"no helper", false, false, {FirewallSyncState::PendingElevation, pending() + uac}, true},
      {"helper syncs", false, true, {FirewallSyncState::Synced, helper_result_.message}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route);
    elevated_ = c.elevated;
    helper_.running = c.helper_up;
    // The engine refuses in every round, so the Synced answer of the last one can come from the
    // helper alone. In the round with neither helper nor elevation both results go unused.
    helper_result_ = c.answer.sync_state == FirewallSyncState::Synced ? c.answer : refused;
    engine_result_ = refused;
    spawned_.clear();
    // Each round sets the rule, then clears it again, so both sync.
    const std::string app = object({{"processName", R"("app.exe")"}, {"executablePath", json_text(file)}});
    // Drops the closing brace to add the two actions, while app itself stays whole for the
    // clearing. Allow in both directions with a known path brings no hint, so the answer can be
    // compared as it is.
    const auto set = call("set_app_firewall_rule", app.substr(0, app.size() - 1) +
                                                       R"(,"inbound":"allow","outbound":"allow"})");
    ASSERT_TRUE(set.ok) << set.json;
    EXPECT_EQ(result_part(set.json), to_json(c.answer));
    const auto cleared = call("delete_app_firewall_rule", app);
    ASSERT_TRUE(cleared.ok) << cleared.json;
    EXPECT_EQ(cleared.json, to_json(c.answer));
    // The set and the clearing each try one start, which makes two.
    EXPECT_EQ(spawned_.size(), c.background ? 2u : 0u);
  }
}

}  // namespace
}  // namespace pelvorn::commands
