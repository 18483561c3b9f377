// The firewall sync: what it sends, what it records, when it goes on in the
// background and what that background sync tells the windows.

#include <gtest/gtest.h>

#include "alerts/alert_raising.hpp"
#include "firewall_fixture.hpp"
#include "platform/helper_names.hpp"
#include "storage/firewall.hpp"
#include "storage/raw_access.hpp"

namespace pelvorn::commands {
namespace {

using FirewallSync = FirewallCommandTest;

const std::string kPending(firewall::kPendingElevationMessage);

std::string result_json(FirewallSyncState state, const std::string& message) {
  return to_json(FirewallSyncResult{state, message});
}

// Not elevated and no helper: the policy is only saved, the answer says a
// background sync is under way, and that sync starts the helper elevated and
// pushes the policy through it.
TEST_F(FirewallSync, WithoutHelperAnswersPendingAndTheBackgroundSyncGoesThroughTheStartedHelper) {
  const auto r = call("sync_firewall_to_windows");
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(r.json, result_json(FirewallSyncState::PendingElevation, kPending + std::string(kBackgroundSyncSuffix)));
  EXPECT_EQ(spawned_, std::vector<std::string>{"pelvorn-fw-sync"});

  EXPECT_EQ(sync_finished(), result_json(FirewallSyncState::Synced, helper_result_.message));
  EXPECT_EQ(elevated_starts_, std::vector<std::string>{std::string(platform::helper_executable_names().front()) +
                                                       " --serve"});
  EXPECT_EQ(meta(kLastSyncOkKey), "1");
  EXPECT_EQ(meta(kLastSyncMessageKey), helper_result_.message);

  auto audit = storage::load_firewall_audit(*store_, 10);
  ASSERT_TRUE(audit);
  ASSERT_EQ(audit->size(), 1u);
  const auto& entry = audit->front();
  EXPECT_EQ(entry.action, "windows_sync_via_helper");
  EXPECT_EQ(entry.detail, helper_result_.message);
  EXPECT_EQ(entry.process_name, std::nullopt);
  EXPECT_EQ(entry.executable_path, std::nullopt);
  EXPECT_EQ(std::to_string(entry.timestamp), meta(kLastSyncMsKey));

  auto alerts = alerts::list_alerts(*store_, 10, std::nullopt, false);
  ASSERT_TRUE(alerts);
  ASSERT_EQ(alerts->size(), 1u);
  EXPECT_EQ(alerts->front().id, "audit:" + std::to_string(entry.id));
  EXPECT_EQ(alerts->front().title, "Synced with Windows Firewall");
  EXPECT_EQ(app_->emitted().size(), 1u);  // the alert itself is not announced
}

// The audit entry and its alert are read by a person: a message from the
// other side of the pipe that names a program with hidden characters shows
// them written out.
TEST_F(FirewallSync, AHelperMessageWithHiddenCharactersIsAuditedVisibly) {
  helper_result_.message = "ev\nil FORGED \x1b[31m\xE2\x80\xAEtxt.exe out=block in=allow";
  const std::string shown = "ev\\nil FORGED \\x1b[31mU+202Etxt.exe out=block in=allow";
  ASSERT_TRUE(call("sync_firewall_to_windows").ok);
  (void)sync_finished();
  auto audit = storage::load_firewall_audit(*store_, 10);
  ASSERT_TRUE(audit);
  ASSERT_EQ(audit->size(), 1u);
  EXPECT_EQ(audit->front().detail, shown);
  auto alerts = alerts::list_alerts(*store_, 10, std::nullopt, false);
  ASSERT_TRUE(alerts);
  ASSERT_EQ(alerts->size(), 1u);
  EXPECT_EQ(alerts->front().detail, shown);
}

// The first, synchronous sync records its pending state without the
// background text, and nothing is audited.
TEST_F(FirewallSync, APendingSyncRecordsItsStateWithoutAuditOrAlert) {
  spawn_fails_ = true;  // keeps the background sync out of the store
  const auto r = call("sync_firewall_to_windows");
  ASSERT_TRUE(r.ok) << r.json;
  // A thread that cannot be started is not reported.
  EXPECT_EQ(r.json, result_json(FirewallSyncState::PendingElevation, kPending + std::string(kBackgroundSyncSuffix)));
  EXPECT_EQ(meta(kLastSyncMsKey), "1700000000000");
  EXPECT_EQ(meta(kLastSyncOkKey), "0");
  EXPECT_EQ(meta(kLastSyncMessageKey), kPending);
  EXPECT_TRUE(storage::load_firewall_audit(*store_, 10)->empty());
  EXPECT_TRUE(alerts::list_alerts(*store_, 10, std::nullopt, false)->empty());
  ASSERT_EQ(engine_calls_.size(), 1u);
  EXPECT_FALSE(engine_calls_[0].apply);
}

// Elevated, the engine runs here; a helper answering a dry run is passed on
// as it came. Neither starts a background sync.
TEST_F(FirewallSync, ResultsThatDoNotWaitForAHelperAreAnsweredAsTheyCame) {
  struct Case {
    const char* name;
    bool elevated;
    bool helper_running;
    FirewallSyncResult helper_result;
    FirewallSyncResult expected;
    std::optional<std::string> audit_action;
  };
  const FirewallSyncResult dry{FirewallSyncState::DryRun, "Wrote 2 rules, verified 0"};
  const FirewallSyncResult unsupported{FirewallSyncState::Unsupported, "no firewall here"};
  const Case cases[] = {
      {"elevated, helper also up", true, true, dry, engine_result_, "windows_sync"},
      {"helper's dry run", false, true, dry, dry, std::nullopt},
      {"helper's unsupported", false, true, unsupported, unsupported, std::nullopt},
      {"helper synced", false, true, helper_result_, helper_result_, "windows_sync_via_helper"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    elevated_ = c.elevated;
    helper_.running = c.helper_running;
    helper_result_ = c.helper_result;
    helper_.requests.clear();
    ASSERT_TRUE(pelvorn::storage::with_raw_connection(*store_, 
        [](storage::Connection& conn) { return conn.execute_batch("DELETE FROM firewall_audit;"); }));

    const auto r = call("sync_firewall_to_windows");
    ASSERT_TRUE(r.ok) << r.json;
    EXPECT_EQ(r.json, to_json(c.expected));
    EXPECT_EQ(meta(kLastSyncOkKey), c.expected.sync_state == FirewallSyncState::Synced ? "1" : "0");
    EXPECT_EQ(meta(kLastSyncMessageKey), c.expected.message);
    auto audit = storage::load_firewall_audit(*store_, 10);
    ASSERT_TRUE(audit);
    ASSERT_EQ(audit->size(), c.audit_action ? 1u : 0u);
    if (c.audit_action) {
      EXPECT_EQ(audit->front().action, *c.audit_action);
    }
    EXPECT_EQ(helper_.count(1), c.elevated ? 0u : 1u);  // sync requests
  }
  EXPECT_TRUE(spawned_.empty());
}

// The newest 500 rules by update time are sent; older ones stay out.
TEST_F(FirewallSync, SendsOnlyTheNewest500Rules) {
  elevated_ = true;
  // Rules updated at 1000 .. 1500, written in one statement.
  ASSERT_TRUE(pelvorn::storage::with_raw_connection(*store_, [](storage::Connection& c) {
    return c.execute_batch(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
        "INSERT INTO firewall_rules(id, process_name, executable_path, inbound_action, outbound_action, updated_at) "
        "SELECT 'proc:app' || i || '.exe', 'app' || i || '.exe', NULL, 'block', 'block', 1000 + i FROM n;");
  }));
  ASSERT_TRUE(storage::save_firewall_settings(*store_, {FirewallMode::Lockdown, FirewallProfile::Public}));
  ASSERT_TRUE(call("sync_firewall_to_windows").ok);
  ASSERT_EQ(engine_calls_.size(), 1u);
  const auto& sent = engine_calls_[0];
  EXPECT_EQ(sent.settings, (FirewallSettings{FirewallMode::Lockdown, FirewallProfile::Public}));
  ASSERT_EQ(sent.rules.size(), 500u);
  EXPECT_EQ(sent.rules.front().updated_at, 1500);
  EXPECT_EQ(sent.rules.back().updated_at, 1001);
}

// The firewall changed, but recording it failed half-way: the command
// rejects with the store's text and the key written before stays.
TEST_F(FirewallSync, AStoreFailureAfterTheFirewallChangedRejectsAndKeepsWhatWasWritten) {
  elevated_ = true;
  refuse_meta_key(kLastSyncOkKey);
  const auto r = call("sync_firewall_to_windows");
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.json.starts_with("\"sqlite error: ")) << r.json;
  EXPECT_NE(r.json.find("meta refused"), std::string::npos) << r.json;
  ASSERT_EQ(engine_calls_.size(), 1u);
  EXPECT_TRUE(engine_calls_[0].apply);
  EXPECT_EQ(meta(kLastSyncMsKey), "1700000000000");
  EXPECT_EQ(meta(kLastSyncOkKey), std::nullopt);
  EXPECT_TRUE(storage::load_firewall_audit(*store_, 10)->empty());
}

// A clock before 1970 is recorded as 0.
TEST_F(FirewallSync, AClockBeforeTheEpochIsRecordedAsZero) {
  now_ms_ = -5;
  elevated_ = true;
  ASSERT_TRUE(call("sync_firewall_to_windows").ok);
  EXPECT_EQ(meta(kLastSyncMsKey), "0");
  EXPECT_EQ(storage::load_firewall_audit(*store_, 1)->front().timestamp, 0);
}

// Only a sync that did not reach the firewall goes on: a dry run or an
// unsupported system answers the same the next time.
TEST_F(FirewallSync, ContinueInBackgroundOnlyWhenAllowedAndTheFirewallWasNotReached) {
  struct Case {
    bool allow;
    FirewallSyncState state;
    bool spawns;
  };
  const Case cases[] = {
      {false, FirewallSyncState::PendingElevation, false}, {true, FirewallSyncState::Synced, false},
      {true, FirewallSyncState::PendingElevation, true},   {true, FirewallSyncState::DryRun, false},
      {true, FirewallSyncState::Unsupported, false},
  };
  spawn_fails_ = true;
  const auto ctx = context();
  for (const auto& c : cases) {
    spawned_.clear();
    FirewallSyncResult result{c.state, "m"};
    continue_sync_in_background(ctx, c.allow, result);
    EXPECT_EQ(result.sync_state, c.state);
    EXPECT_EQ(result.message, c.spawns ? "m" + std::string(kBackgroundSyncSuffix) : "m")
        << c.allow << " " << static_cast<int>(c.state);
    EXPECT_EQ(spawned_.size(), c.spawns ? 1u : 0u);
  }
}

// ensure_firewall_helper answers at once; a declined elevation prompt comes
// later as the event, and the store is not touched.
TEST_F(FirewallSync, EnsureHelperAnswersNullAndReportsADeclinedPromptThroughTheEvent) {
  elevation_error_ = "UAC elevation declined or failed (ShellExecute code 5)";
  const auto r = call("ensure_firewall_helper");
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(r.json, "null");
  EXPECT_EQ(sync_finished(),
            result_json(FirewallSyncState::PendingElevation,
                        "Could not start elevated helper (UAC elevation declined or failed (ShellExecute code 5)). "
                        "Open Firewall \u2192 start helper or install the service."));
  EXPECT_EQ(meta(kLastSyncMsKey), std::nullopt);
  EXPECT_EQ(meta(kLastSyncOkKey), std::nullopt);
  EXPECT_TRUE(engine_calls_.empty());
}

// An installed service is started in place of the prompt; the background
// sync then runs through the helper it brought up.
TEST_F(FirewallSync, EnsureHelperStartsTheInstalledServiceBeforeAnyPrompt) {
  service_manager_->state = platform::ServiceState::Stopped;
  ASSERT_TRUE(call("ensure_firewall_helper").ok);
  EXPECT_EQ(sync_finished(), result_json(FirewallSyncState::Synced, helper_result_.message));
  EXPECT_EQ(service_manager_->calls, std::vector<std::string>{"start"});
  EXPECT_TRUE(elevated_starts_.empty());
}

// A store failure of the background sync arrives as a dry run carrying the
// store's text.
TEST_F(FirewallSync, BackgroundStoreFailureArrivesAsDryRun) {
  refuse_meta_key(kLastSyncMsKey);
  firewall_sync_thread(app_, store_, services_);
  const std::string payload = sync_finished();
  EXPECT_TRUE(payload.starts_with(R"({"syncState":"dryRun","message":"sqlite error: )")) << payload;
  EXPECT_NE(payload.find("meta refused"), std::string::npos) << payload;
}

// The thread lets the store go before it announces the end, so whoever
// waits for the event may close the store.
TEST_F(FirewallSync, BackgroundSyncReleasesTheStoreBeforeTheEvent) {
  ASSERT_TRUE(call("ensure_firewall_helper").ok);
  sync_finished();
  EXPECT_EQ(store_.use_count(), 2);  // the fixture's and the registered state
}

}  // namespace
}  // namespace pelvorn::commands
