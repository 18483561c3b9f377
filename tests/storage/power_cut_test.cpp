// A change the user made is still there after a power cut once the store
// call that made it has returned, whatever the monitor and the sampler
// write after it. The cut is modelled by PowerCutVfs: every file goes back
// to its last sync.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "plain_records.hpp"
#include "power_cut_vfs.hpp"
#include "storage/alerts.hpp"
#include "storage/dns.hpp"
#include "storage/firewall.hpp"
#include "storage/raw_access.hpp"
#include "storage/retention.hpp"
#include "storage/snapshot.hpp"
#include "storage/traffic.hpp"
#include "support/temp_dir.hpp"

namespace pelvorn::storage {
namespace {

// Builds an ask whose only varying parts are its id and process. The fourth field, left empty
// here, matches the `std::nullopt` that the case of asks closed by a rule passes for the path.
PendingAsk ask(std::string id, std::string process) {
  return PendingAsk{std::move(id), 1, std::move(process), std::nullopt, "203.0.113.5", 443, "TCP", "outbound"};
}

// Unwraps a result and records a failure without stopping the test. A failed read comes back as
// `T{}`, which a check may take for the expected value (no rule, no asks, a count of 0), but the
// test has failed by then. The error is read only when the expectation fails, since gtest
// evaluates the streamed message only in that case.
template <class T>
T ok(StorageResult<T> r) {
  EXPECT_TRUE(r.has_value()) << format_storage_error(r.error());
  // A void result has nothing to move out and no `T{}` to fall back on, so this branch must be
  // dropped at compile time.
  if constexpr (!std::is_void_v<T>) return r ? std::move(*r) : T{};
}

class PowerCut : public ::testing::Test {
 protected:
  void SetUp() override { open(); }

  void open() {
    auto s = open_database(dir_ / "pelvorn.db");
    ASSERT_TRUE(s) << format_storage_error(s.error());
    store_ = *s;
  }

  // What a program that has run a while leaves: its earlier writes, the
  // passes' held-back ones included, are in the database file, synced by a
  // checkpoint.
  void settle() {
    // The flush has to come first: the checkpoint moves only what is already in the write-ahead
    // log, so rows still held back in the store would miss it.
    ok(flush_deferred_writes(*store_));
    ok(pelvorn::storage::with_raw_connection(
        *store_, [](Connection& c) { return c.execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"); }));
  }

  // A monitor pass and a traffic sample.
  void pass_and_sample(int n) {
    // `n` marks the pass in the connection id and in both meta values, while the time stays the
    // same. The test reads `last_refresh` back to learn which pass the file ended at.
    ok(record_dns_activity(*store_, {plain_connection("c" + std::to_string(n), 1'800'000'000'000)}));
    ok(replace_live_snapshot(*store_, {plain_connection("c" + std::to_string(n), 1'800'000'000'000)}));
    ok(upsert_meta(*store_, "last_refresh", std::to_string(n)));
    ok(insert_traffic_sample(*store_, n, 1, 1));
    ok(upsert_meta(*store_, "last_traffic_sample", std::to_string(n)));
  }

  // Leaves `store_` reopened on what the cut spared.
  void power_cut() {
    // The cut comes before the handle is dropped, because SQLite checkpoints a write-ahead log
    // when its last connection closes. In the other order that close could sync the later passes,
    // and nothing would be lost.
    vfs_.cut();
    store_.reset();
    vfs_.restore();
    open();
  }

  // SQLite answers with the single text "ok" for a sound file. An error or a missing value becomes
  // an empty string, which fails the comparison too.
  std::string integrity() {
    return pelvorn::storage::with_raw_connection(*store_,
                                                 [](Connection& c) -> StorageResult<std::optional<std::string>> {
                                                   auto stmt = c.prepare("PRAGMA integrity_check");
                                                   if (!stmt) return std::unexpected(stmt.error());
                                                   return query_single_text(*stmt);
                                                 })
        .value_or(std::nullopt)
        .value_or("");
  }

  // Members are destroyed in reverse order: the store closes first, then the folder goes, then
  // this.
  PowerCutVfs vfs_;  // outlives the store and the folder
  pelvorn::testing::TempDir dir_;
  StorageHandle store_;
};

// Runs each case on one database that carries over from case to case. `settle()` comes before the
// change and no checkpoint is asked for after it, so the change survives only if its own store
// call synced it.
TEST_F(PowerCut, EveryChangeTheUserMadeSurvives) {
  using Step = std::function<void(Storage&)>;
  struct Case {
    const char* name;
    Step arrange;  // made durable by a checkpoint before the change
    Step change;
    Step check;  // on the store reopened after the cut
  };
  const Step nothing = [](Storage&) {};
  const auto rule = [](Storage& s) { return ok(find_app_rule(s, "app.exe", "/opt/app/app")); };
  const auto meta = [](Storage& s, const char* key) { return ok(get_meta(s, key)); };
  const std::vector<Case> cases = {
      {"rule written", nothing,
       [](Storage& s) {
         ok(upsert_firewall_rule(s, "app.exe", "/opt/app/app", RuleAction::Block, RuleAction::Block, 5));
       },
       [&](Storage& s) {
         // Guards the dereference below. A failure leaves only this lambda, so the loop goes on to
         // its last check.
         ASSERT_TRUE(rule(s));
         EXPECT_EQ(rule(s)->outbound, RuleAction::Block);
       }},
      {"rule removed",
       [](Storage& s) {
         ok(upsert_firewall_rule(s, "app.exe", "/opt/app/app", RuleAction::Block, RuleAction::Block, 5));
       },
       [](Storage& s) { EXPECT_TRUE(ok(delete_app_rule(s, "app.exe", "/opt/app/app"))); },
       [&](Storage& s) { EXPECT_EQ(rule(s), std::nullopt); }},
      {"firewall mode and profile", nothing,
       [](Storage& s) {
         ok(save_firewall_settings(s, {FirewallMode::AskToConnect, FirewallProfile::Public}));
       },
       [](Storage& s) {
         EXPECT_EQ(ok(load_firewall_settings(s)),
                   (FirewallSettings{FirewallMode::AskToConnect, FirewallProfile::Public}));
       }},
      {"lockdown exit",
       [](Storage& s) {
         // Lockdown is durable before the change, so a lost exit would read back as Lockdown.
         ok(save_firewall_settings(s, {FirewallMode::Lockdown, FirewallProfile::Lockdown}));
       },
       [](Storage& s) {
         ok(save_firewall_settings(s, {FirewallMode::AllowAll, FirewallProfile::Home}));
       },
       [](Storage& s) { EXPECT_EQ(ok(load_firewall_settings(s)).mode, FirewallMode::AllowAll); }},
      {"ask answered", [](Storage& s) { ok(insert_pending_ask(s, ask("ask:1", "app.exe"))); },
       [](Storage& s) { EXPECT_TRUE(ok(resolve_pending_ask(s, "ask:1"))); },
       [](Storage& s) { EXPECT_TRUE(ok(load_pending_asks(s, 10)).empty()); }},
      {"asks closed by a rule",
       [](Storage& s) {
         ok(insert_pending_ask(s, ask("ask:2", "tool.exe")));
         // The rule is stored in the arrange step, so the change under test is the closing of the
         // ask alone.
         ok(upsert_firewall_rule(s, "tool.exe", std::nullopt, RuleAction::Allow, RuleAction::Allow, 5));
       },
       [](Storage& s) { ok(resolve_app_asks(s, "tool.exe", std::nullopt)); },
       [](Storage& s) { EXPECT_TRUE(ok(load_pending_asks(s, 10)).empty()); }},
      {"notifications off", nothing, [](Storage& s) { ok(upsert_meta(s, "notifications_enabled", "0")); },
       [&](Storage& s) { EXPECT_EQ(meta(s, "notifications_enabled"), "0"); }},
      {"autostart off", nothing, [](Storage& s) { ok(upsert_meta(s, "autostart_enabled", "0")); },
       [&](Storage& s) { EXPECT_EQ(meta(s, "autostart_enabled"), "0"); }},
      {"widget shown and placed", nothing,
       [](Storage& s) {
         ok(upsert_meta(s, "widget_traffic_enabled", "1"));
         ok(upsert_meta(s, "widget_traffic_x", "120.5"));
       },
       [&](Storage& s) {
         EXPECT_EQ(meta(s, "widget_traffic_enabled"), "1");
         EXPECT_EQ(meta(s, "widget_traffic_x"), "120.5");
       }},
      {"retention settings", nothing,
       [](Storage& s) {
         ok(save_retention_settings(s, {14, 3}));
       },
       [](Storage& s) {
         EXPECT_EQ(ok(load_retention_settings(s)), (RetentionSettings{14, 3}));
       }},
      {"alert acknowledged",
       [](Storage& s) {
         ok(insert_security_alerts(s, {plain_alert("a1"), plain_alert("a2")}));
       },
       [](Storage& s) { EXPECT_TRUE(ok(mark_alert_read(s, "a1"))); },
       [](Storage& s) { EXPECT_EQ(ok(count_unread_alerts(s)), 1); }},
      {"every alert acknowledged",
       [](Storage& s) {
         // `a2` from the case before is still unread, so the change has more than these two alerts
         // to mark and the check expects none left.
         ok(insert_security_alerts(s, {plain_alert("b1"), plain_alert("b2")}));
       },
       [](Storage& s) { EXPECT_GT(ok(mark_all_alerts_read(s, std::nullopt)), 0u); },
       [](Storage& s) { EXPECT_EQ(ok(count_unread_alerts(s)), 0); }},
      {"audit entry", nothing,
       [](Storage& s) { ok(append_firewall_audit(s, 5, "rule_set", "app.exe: block", "app.exe", std::nullopt)); },
       [](Storage& s) { EXPECT_EQ(ok(load_firewall_audit(s, 10)).size(), 1u); }},
  };
  // Runs on across the cases, three passes each. The first case settles pass 1, loses 2 and 3, and
  // must read back 3 - 2 = 1; the second settles 4 and loses 5 and 6. If the later passes
  // survived, the cut would have dropped nothing and the checks above would prove little.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange(*store_);
    pass_and_sample(++n);
    settle();
    c.change(*store_);
    // The program goes on writing at rest until the power goes.
    pass_and_sample(++n);
    pass_and_sample(++n);
    power_cut();
    EXPECT_EQ(integrity(), "ok");
    c.check(*store_);
    // The model drops what was not synced: the passes after the change
    // are gone.
    EXPECT_EQ(meta(*store_, "last_refresh"), std::to_string(n - 2));
  }
}

}  // namespace
}  // namespace pelvorn::storage
