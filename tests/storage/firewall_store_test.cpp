/*
 * Checks the stored side of the firewall: settings, app rules, the audit log and the open asks.
 * Tests go through the store functions and unwrap their results with ok(), while exec() plants
 * values those functions would not write. Rules are keyed by path where there is one and by
 * process name otherwise, and lookups, deletes and the closing of asks share that order. For this
 * reason a rule is stored first and resolve_app_asks() is called after it.
 */
#include "storage/firewall.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "other_copy_write.hpp"
#include "storage/raw_access.hpp"
#include "support/temp_dir.hpp"

namespace pelvorn::storage {
namespace {

using pelvorn::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class FirewallStoreTest : public ::testing::Test {
 protected:
  // A failed ASSERT here makes the framework skip the test body, so tests can use store_ without
  // checking it.
  void SetUp() override {
    auto s = open_database(dir_ / "pelvorn.db");
    ASSERT_TRUE(s) << format_storage_error(s.error());
    store_ = *s;
  }

  // Unwraps a result so that calls can be nested in checks. A failure is reported and gives a
  // default value, and the test runs on. For a void result there is nothing to return.
  template <class T>
  static T ok(StorageResult<T> r) {
    EXPECT_TRUE(r.has_value()) << format_storage_error(r.error());
    if constexpr (!std::is_void_v<T>) return r ? std::move(*r) : T{};
  }

  // Runs SQL straight on the store's own connection, past the functions under test.
  void exec(const std::string& sql) {
    auto r = pelvorn::storage::with_raw_connection(*store_, [&](Connection& c) { return c.execute_batch(sql); });
    ASSERT_TRUE(r) << format_storage_error(r.error());
  }

  AppFirewallRule upsert(std::string_view name, std::optional<std::string_view> path, RuleAction in, RuleAction out,
                         std::int64_t at = 1) {
    return ok(upsert_firewall_rule(*store_, name, path, in, out, at));
  }

  // The remote end is the same for each ask, so asks differ in id, name, path and time only.
  PendingAsk ask(std::string id, std::string name, std::optional<std::string> path, std::int64_t ts = 1) {
    return PendingAsk{std::move(id), ts, std::move(name), std::move(path), "203.0.113.9", 443, "TCP", "outbound"};
  }

  // Sorted because many asks here share the default time 1, and the tests care about which are
  // open, not their order.
  std::vector<std::string> open_ask_ids() {
    std::vector<std::string> ids;
    for (const auto& a : ok(load_pending_asks(*store_, 100))) ids.push_back(a.id);
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  // Declared before store_ so that it is destroyed after it: the handle is let go while the
  // directory object still exists.
  TempDir dir_;
  StorageHandle store_;
};

TEST_F(FirewallStoreTest, SettingsHaveDefaultsAndRoundTripThroughStoredTexts) {
  // A freshly opened database already holds the default texts; nothing has been saved yet.
  EXPECT_EQ(ok(get_meta(*store_, "firewall_mode")), "allow_all");
  EXPECT_EQ(ok(get_meta(*store_, "firewall_profile")), "home");
  EXPECT_EQ(ok(load_firewall_settings(*store_)), FirewallSettings{});

  const FirewallSettings s{FirewallMode::AskToConnect, FirewallProfile::Public};
  EXPECT_EQ(ok(save_firewall_settings(*store_, s)), s);
  EXPECT_EQ(ok(get_meta(*store_, "firewall_mode")), "ask_to_connect");
  EXPECT_EQ(ok(get_meta(*store_, "firewall_profile")), "public");
  EXPECT_EQ(ok(load_firewall_settings(*store_)), s);

  // Unknown texts read as the defaults, are kept as they are, and survive a
  // reopen (defaults are only written when absent).
  ok(upsert_meta(*store_, "firewall_mode", "LOCKDOWN"));
  ok(upsert_meta(*store_, "firewall_profile", "office"));
  // Both texts are unknown, "LOCKDOWN" because of its capitals, so both fields fall back without
  // an error.
  EXPECT_EQ(ok(load_firewall_settings(*store_)), FirewallSettings{});
  // Lets go of the first handle before the file is opened again, so the reopen is not done beside
  // it.
  store_.reset();
  store_ = ok(open_database(dir_ / "pelvorn.db"));
  EXPECT_EQ(ok(get_meta(*store_, "firewall_mode")), "LOCKDOWN");
  EXPECT_EQ(ok(get_meta(*store_, "firewall_profile")), "office");
}

TEST_F(FirewallStoreTest, UpsertKeysByLowerCasedPathAndReplacesTheRow) {
  // The id is "path:" and the lower-cased path, so both calls meet in one row. The second then
  // replaces name, path spelling, actions and time.
  const auto first = upsert("App.exe", "C:\\Apps\\APP.EXE", RuleAction::Block, RuleAction::Block, 10);
  EXPECT_EQ(first.id, "path:c:\\apps\\app.exe");
  const auto second = upsert("app.exe", "c:\\apps\\app.exe", RuleAction::Allow, RuleAction::Ask, 20);
  EXPECT_EQ(second, (AppFirewallRule{"path:c:\\apps\\app.exe", "app.exe", "c:\\apps\\app.exe", RuleAction::Allow,
                                     RuleAction::Ask, 20}));
  EXPECT_THAT(ok(load_firewall_rules(*store_, 10)), ElementsAre(second));
  EXPECT_EQ(ok(count_firewall_rules(*store_)), 1);

  // An empty path keys by name and is kept as the empty text; no path is NULL.
  const auto empty_path = upsert("Tool.exe", "", RuleAction::Allow, RuleAction::Allow, 30);
  EXPECT_EQ(empty_path.id, "proc:tool.exe");
  EXPECT_EQ(ok(get_firewall_rule(*store_, "proc:tool.exe"))->executable_path, "");
  upsert("Other", std::nullopt, RuleAction::Ask, RuleAction::Ask, 5);
  EXPECT_EQ(ok(get_firewall_rule(*store_, "proc:other"))->executable_path, std::nullopt);

  // Newest first by time: 30 and 20 fit in the limit of 2, and the rule at time 5 is cut off.
  const auto rules = ok(load_firewall_rules(*store_, 2));
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].id, "proc:tool.exe");
  EXPECT_EQ(rules[1].id, "path:c:\\apps\\app.exe");
  // A missing rule is a successful read without a value.
  EXPECT_EQ(ok(get_firewall_rule(*store_, "proc:missing")), std::nullopt);
}

TEST_F(FirewallStoreTest, UnknownStoredActionsReadAsAsk) {
  upsert("a", std::nullopt, RuleAction::Allow, RuleAction::Block);
  // "Block" with a capital and an empty text are both unknown. Reading them as ask means a damaged
  // row neither allows nor blocks by itself.
  exec("UPDATE firewall_rules SET inbound_action = 'Block', outbound_action = ''");
  const auto rule = ok(get_firewall_rule(*store_, "proc:a"));
  ASSERT_TRUE(rule);
  EXPECT_EQ(rule->inbound, RuleAction::Ask);
  EXPECT_EQ(rule->outbound, RuleAction::Ask);
}

TEST_F(FirewallStoreTest, FindAndDeletePreferThePathRuleThenFallBackToTheName) {
  // Two rules for one app: a path rule that blocks and a name rule that allows, so the result
  // shows which was picked.
  const auto by_path = upsert("app.exe", "C:\\A\\app.exe", RuleAction::Block, RuleAction::Block);
  const auto by_name = upsert("APP.exe", std::nullopt, RuleAction::Allow, RuleAction::Allow);

  EXPECT_EQ(ok(find_app_rule(*store_, "app.exe", "c:\\a\\APP.exe")), by_path);
  // This path has no rule, so the search goes on to the name. No path and an empty path go
  // straight there.
  EXPECT_EQ(ok(find_app_rule(*store_, "app.exe", "C:\\B\\app.exe")), by_name);
  EXPECT_EQ(ok(find_app_rule(*store_, "app.exe", std::nullopt)), by_name);
  EXPECT_EQ(ok(find_app_rule(*store_, "app.exe", "")), by_name);
  // Only ASCII case is ignored: separators must match.
  EXPECT_EQ(ok(find_app_rule(*store_, "other.exe", "C:/A/app.exe")), std::nullopt);

  // The same call three times: it removes the path rule, then the name rule, then finds nothing.
  // One call deletes at most one rule and returns it.
  EXPECT_EQ(ok(delete_app_rule(*store_, "app.exe", "C:\\A\\app.exe")), by_path);
  EXPECT_EQ(ok(delete_app_rule(*store_, "app.exe", "C:\\A\\app.exe")), by_name);
  EXPECT_EQ(ok(delete_app_rule(*store_, "app.exe", "C:\\A\\app.exe")), std::nullopt);
  EXPECT_EQ(ok(count_firewall_rules(*store_)), 0);

  // Without a path a path-keyed rule is never found or deleted.
  upsert("x.exe", "C:\\x.exe", RuleAction::Block, RuleAction::Block);
  EXPECT_EQ(ok(find_app_rule(*store_, "x.exe", std::nullopt)), std::nullopt);
  EXPECT_EQ(ok(delete_app_rule(*store_, "x.exe", std::nullopt)), std::nullopt);
  // The rule is stored under "path:c:\x.exe", so the id made from the name does not reach it.
  EXPECT_EQ(ok(delete_firewall_rule(*store_, "proc:x.exe")), std::nullopt);
  EXPECT_EQ(ok(count_firewall_rules(*store_)), 1);
}

TEST_F(FirewallStoreTest, AuditLogAppendsWithGrowingIdsAndListsNewestFirst) {
  // The times 100, 300 and 200 are out of order on purpose, so that ids and times give different
  // sequences.
  const auto a = ok(append_firewall_audit(*store_, 100, "settings_changed", "mode=lockdown profile=home",
                                          std::nullopt, std::nullopt));
  const auto b = ok(append_firewall_audit(*store_, 300, "app_rule_updated", "inbound=allow outbound=block", "a.exe",
                                          "C:\\a.exe"));
  const auto c = ok(append_firewall_audit(*store_, 200, "app_rule_deleted", "d", "b.exe", std::nullopt));
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  const auto entries = ok(load_firewall_audit(*store_, 10));
  ASSERT_EQ(entries.size(), 3u);
  // Sorted by time, not by id: b at 300 comes before c at 200, although c has the larger id. The
  // cast is needed because the append returns a signed id and the entry holds an unsigned one.
  EXPECT_EQ(entries[0], (FirewallAuditEntry{static_cast<std::uint64_t>(b), 300, "app_rule_updated",
                                            "inbound=allow outbound=block", "a.exe", "C:\\a.exe"}));
  EXPECT_EQ(entries[1].timestamp, 200);
  EXPECT_EQ(entries[2], (FirewallAuditEntry{static_cast<std::uint64_t>(a), 100, "settings_changed",
                                            "mode=lockdown profile=home", std::nullopt, std::nullopt}));
  EXPECT_EQ(ok(load_firewall_audit(*store_, 1)).size(), 1u);
}

TEST_F(FirewallStoreTest, AnAskIsRecordedOnceAndAResolvedOneNeverReturns) {
  const auto a = ask("ask:a", "a.exe", std::nullopt, 5);
  // The return value tells whether a row was added; a repeated id is a success that adds nothing.
  EXPECT_TRUE(ok(insert_pending_ask(*store_, a)));
  EXPECT_FALSE(ok(insert_pending_ask(*store_, a)));
  ok(insert_pending_ask(*store_, ask("ask:b", "b.exe", "C:\\b.exe", 9)));
  const auto listed = ok(load_pending_asks(*store_, 10));
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].id, "ask:b");
  EXPECT_EQ(listed[1], a);

  EXPECT_TRUE(ok(resolve_pending_ask(*store_, "ask:a")));
  EXPECT_FALSE(ok(resolve_pending_ask(*store_, "ask:a")));
  // A resolved ask leaves the open list, but its id stays taken, so the same ask cannot open
  // again.
  EXPECT_FALSE(ok(insert_pending_ask(*store_, a)));
  EXPECT_THAT(open_ask_ids(), ElementsAre("ask:b"));
}

TEST_F(FirewallStoreTest, AStoredPortOutOfRangeFailsTheWholeAskList) {
  ok(insert_pending_ask(*store_, ask("ask:a", "a.exe", std::nullopt)));
  ok(insert_pending_ask(*store_, ask("ask:b", "b.exe", std::nullopt)));
  // 70000 is above 65535, the largest port. The list then fails as a whole and does not return the
  // valid ask:a alone.
  exec("UPDATE firewall_pending_asks SET remote_port = 70000 WHERE id = 'ask:b'");
  const auto listed = load_pending_asks(*store_, 10);
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error().kind, StorageError::Kind::Sqlite);
}

TEST_F(FirewallStoreTest, ResolveAppAsksClosesExactlyTheAsksTheNewRuleDecides) {
  // The seven asks cover each way a path and a name can relate to the two rules resolved below.
  for (const auto& a : {
           ask("path-same", "App.exe", "C:\\Apps\\App.exe"),
           ask("path-case", "APP.EXE", "c:\\apps\\app.exe"),  // same rule, other letter case
           ask("path-other", "App.exe", "D:\\App.exe"),       // decided by the name rule below
           ask("path-own-rule", "App.exe", "E:\\App.exe"),    // has a path rule of its own
           ask("no-path", "app.exe", std::nullopt),
           ask("empty-path", "App.exe", ""),
           ask("other-app", "Other.exe", "C:\\Apps\\App.exe"),
       }) {
    ok(insert_pending_ask(*store_, a));
  }
  // Stored without a resolve_app_asks() call of its own, so its ask stays open to the end. What
  // matters is that the name rule does not close it.
  upsert("App.exe", "E:\\App.exe", RuleAction::Allow, RuleAction::Allow);

  // A path rule closes the asks of that path, in any ASCII case, whatever the
  // name; asks that fall back to the name rule stay open.
  upsert("App.exe", "C:\\APPS\\App.exe", RuleAction::Block, RuleAction::Block);
  ok(resolve_app_asks(*store_, "App.exe", "C:\\APPS\\App.exe"));
  // Closed were path-same, path-case and other-app, the last in spite of its different process
  // name.
  EXPECT_THAT(open_ask_ids(), ElementsAre("empty-path", "no-path", "path-other", "path-own-rule"));

  // The name rule closes the asks without a path and those whose path has no
  // rule of its own.
  upsert("app.EXE", std::nullopt, RuleAction::Allow, RuleAction::Allow);
  ok(resolve_app_asks(*store_, "app.EXE", std::nullopt));
  // The name rule took empty-path, no-path and path-other. The ask for E: is decided by its own
  // path rule and is left alone.
  EXPECT_THAT(open_ask_ids(), ElementsAre("path-own-rule"));
}

TEST_F(FirewallStoreTest, ResolveAppAsksWithoutARuleClosesNothing) {
  ok(insert_pending_ask(*store_, ask("a", "a.exe", std::nullopt)));
  // No rule for the app is not an error: the call succeeds and the ask stays open.
  ok(resolve_app_asks(*store_, "a.exe", std::nullopt));
  EXPECT_THAT(open_ask_ids(), ElementsAre("a"));
  // A limit of 0 gives an empty list although an ask is open.
  EXPECT_THAT(ok(load_pending_asks(*store_, 0)), IsEmpty());
}

// Closing the asks reads before it writes, so it must wait for another
// copy's write to end instead of failing on its first UPDATE.
TEST_F(FirewallStoreTest, ResolveAppAsksWaitsForAnotherConnectionsWrite) {
  ok(insert_pending_ask(*store_, ask("a", "a.exe", std::nullopt)));
  // The rule must exist, or the call would close nothing and the last check on the open asks would
  // fail.
  upsert("a.exe", std::nullopt, RuleAction::Block, RuleAction::Block);

  const auto resolved = run_while_another_copy_writes(
      *store_, dir_ / "pelvorn.db", [&] { return resolve_app_asks(*store_, "a.exe", std::nullopt); });
  EXPECT_TRUE(resolved) << format_storage_error(resolved.error());
  EXPECT_THAT(open_ask_ids(), IsEmpty());
  // The other connection's write has to be there as well, so neither side was lost.
  EXPECT_EQ(ok(get_meta(*store_, "other copy")), "1");
}

}  // namespace
}  // namespace pelvorn::storage
