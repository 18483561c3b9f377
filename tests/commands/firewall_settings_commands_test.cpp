// Setting the firewall's mode and profile, and leaving lockdown: what is
// checked, written, audited and synced, and what stays after a failure.

#include <gtest/gtest.h>

#include "alerts/alert_raising.hpp"
#include "commands/firewall_settings.hpp"
#include "firewall_fixture.hpp"
#include "storage/firewall.hpp"
#include "storage/raw_access.hpp"

namespace pelvorn::commands {
namespace {

using FirewallSettingsCommands = FirewallCommandTest;

// Joins the two texts into the JSON arguments unescaped, so neither may hold a quote or a
// backslash: "lockdown" and "home" give {"mode":"lockdown","profile":"home"}.
std::string settings_args(const std::string& mode, const std::string& profile) {
  return R"({"mode":")" + mode + R"(","profile":")" + profile + R"("})";
}

FirewallSettings stored(storage::Storage& store) { return storage::load_firewall_settings(store).value(); }

// Entries come back newest first, so a command's sync stands before the change that led to it. The
// limit of 50 is well above the four entries that the busiest test here writes.
std::vector<FirewallAuditEntry> audit(storage::Storage& store) {
  return storage::load_firewall_audit(store, 50).value();
}

// Both texts must match exactly, with no trimming or case folding: " lockdown" comes back with its
// space, which makes two after the colon. The JSON name askToConnect is refused too, as the input
// takes ask_to_connect. With both texts bad, the error names the mode.
TEST_F(FirewallSettingsCommands, RefusedTextsWriteNothing) {
  struct Case {
    std::string mode, profile, error;
  };
  const Case cases[] = {
      {"askToConnect", "home", "invalid firewall mode: askToConnect"},
      {"Lockdown", "home", "invalid firewall mode: Lockdown"},
      {" lockdown", "home", "invalid firewall mode:  lockdown"},
      {"lockdown", "Home", "invalid firewall profile: Home"},
      {"lockdown", "work", "invalid firewall profile: work"},
      {"bad", "bad", "invalid firewall mode: bad"},
  };
  for (const auto& c : cases) {
    const auto r = call("set_firewall_settings", settings_args(c.mode, c.profile));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.json, json_text(c.error));
  }
  EXPECT_EQ(stored(*store_), FirewallSettings{});
  EXPECT_TRUE(audit(*store_).empty());
  EXPECT_TRUE(engine_calls_.empty());
  EXPECT_EQ(meta(kLastSyncMsKey), std::nullopt);
}

// Accepted: written, audited with its alert, synced; the answer pairs the
// settings (JSON names) with the sync's result, and no background sync
// starts even while elevation is pending.
TEST_F(FirewallSettingsCommands, SetWritesAuditsAndSyncsTheNewPolicy) {
  const auto r = call("set_firewall_settings", settings_args("ask_to_connect", "home"));
  ASSERT_TRUE(r.ok) << r.json;
  // The input name ask_to_connect comes back as askToConnect. A sync held up by missing rights
  // still leaves ok true: the pending state travels in the second element, not as an error.
  EXPECT_EQ(r.json, R"([{"mode":"askToConnect","profile":"home"},)" +
                        to_json(FirewallSyncResult{FirewallSyncState::PendingElevation,
                                                   std::string(firewall::kPendingElevationMessage)}) +
                        "]");
  EXPECT_EQ(stored(*store_), (FirewallSettings{FirewallMode::AskToConnect, FirewallProfile::Home}));
  // The single entry is the change itself: a sync that ends in pending elevation adds no
  // windows_sync entry, unlike the elevated syncs further down.
  const auto entries = audit(*store_);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].action, "settings_changed");
  EXPECT_EQ(entries[0].detail, "mode=ask_to_connect profile=home");
  EXPECT_EQ(entries[0].process_name, std::nullopt);
  auto alerts = alerts::list_alerts(*store_, 10, std::nullopt, false).value();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].title, "Firewall settings changed");
  // The sync sent what was just written.
  ASSERT_EQ(engine_calls_.size(), 1u);
  EXPECT_EQ(engine_calls_[0].settings, (FirewallSettings{FirewallMode::AskToConnect, FirewallProfile::Home}));
  EXPECT_EQ(meta(kLastSyncOkKey), "0");
  EXPECT_TRUE(spawned_.empty());
}

// The mode and the profile are independent, and saving what is stored is
// still a change: audited, alerted and synced again.
TEST_F(FirewallSettingsCommands, SavingTheSameSettingsAgainIsAuditedAndSyncedAgain) {
  elevated_ = true;
  for (int i = 0; i < 2; ++i) {
    const auto r = call("set_firewall_settings", settings_args("lockdown", "home"));
    ASSERT_TRUE(r.ok) << r.json;
    EXPECT_TRUE(r.json.starts_with(R"([{"mode":"lockdown","profile":"home"},{"syncState":"synced")")) << r.json;
  }
  // Per save: the change and the sync it ran.
  std::vector<std::string> actions;
  for (const auto& e : audit(*store_)) actions.push_back(e.action);
  // Newest first, so each pair reads backwards: the sync, then the change before it. Two saves of
  // two entries each make four, and the four alerts below match one alert per entry.
  EXPECT_EQ(actions, (std::vector<std::string>{"windows_sync", "settings_changed", "windows_sync", "settings_changed"}));
  EXPECT_EQ(alerts::list_alerts(*store_, 10, std::nullopt, false)->size(), 4u);
  EXPECT_EQ(engine_calls_.size(), 2u);
}

// No step is undone: what was written before the failure stays.
TEST_F(FirewallSettingsCommands, AFailureKeepsWhatWasWrittenBeforeIt) {
  struct Case {
    const char* name;
    std::string refuse_sql;
    // What the store must hold after the failed call; {} is allow_all with home, the same values
    // the loop resets to.
    FirewallSettings after;
    std::size_t audit_entries;
  };
  // The trigger fires on updates only, so it relies on the key's row being there before the
  // command runs; a plain insert would pass it.
  const auto refuse_meta = [](const char* key) {
    return std::string("CREATE TRIGGER refuse BEFORE UPDATE ON meta WHEN NEW.key = '") + key +
           "' BEGIN SELECT RAISE(ABORT, 'refused'); END;";
  };
  // The cases fail at later and later points: settings, audit, sync. A refused audit entry leaves
  // lockdown and public stored with no entry, and a refused sync record leaves both the settings
  // and their one entry.
  const Case cases[] = {
      {"mode refused", refuse_meta("firewall_mode"), {}, 0},
      // Mode and profile are one write: neither changes.
      {"profile refused", refuse_meta("firewall_profile"), {}, 0},
      {"audit refused",
       "CREATE TRIGGER refuse BEFORE INSERT ON firewall_audit BEGIN SELECT RAISE(ABORT, 'refused'); END;",
       {FirewallMode::Lockdown, FirewallProfile::Public}, 0},
      {"sync bookkeeping refused",
       "CREATE TRIGGER refuse BEFORE INSERT ON meta WHEN NEW.key = 'firewall_last_sync_ms' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END;",
       {FirewallMode::Lockdown, FirewallProfile::Public}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The old trigger has to go first: left over from the first case, it would abort the reset of
    // firewall_mode, and a second trigger named refuse could not be created. The audit rows are
    // cleared so that the counts start from zero.
    ASSERT_TRUE(pelvorn::storage::with_raw_connection(*store_, [&](storage::Connection& conn) {
      return conn.execute_batch(
          "DROP TRIGGER IF EXISTS refuse; DELETE FROM firewall_audit;"
          "UPDATE meta SET value = 'allow_all' WHERE key = 'firewall_mode';"
          "UPDATE meta SET value = 'home' WHERE key = 'firewall_profile';" +
          c.refuse_sql);
    }));
    const auto r = call("set_firewall_settings", settings_args("lockdown", "public"));
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.json.starts_with("\"sqlite error: ")) << r.json;
    EXPECT_EQ(stored(*store_), c.after);
    EXPECT_EQ(audit(*store_).size(), c.audit_entries);
  }
}

TEST_F(FirewallSettingsCommands, ExitLockdownOutsideLockdownIsRefusedAndTouchesNothing) {
  // Only the profile is lockdown here, which shows that the command goes by the mode. Saving
  // through storage skips the command's audit and sync, so the empty lists below speak for
  // exit_lockdown alone.
  ASSERT_TRUE(storage::save_firewall_settings(*store_, {FirewallMode::ClickToBlock, FirewallProfile::Lockdown}));
  const auto r = call("exit_lockdown");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.json, json_text("Firewall is not in lockdown mode"));
  EXPECT_EQ(stored(*store_), (FirewallSettings{FirewallMode::ClickToBlock, FirewallProfile::Lockdown}));
  EXPECT_TRUE(audit(*store_).empty());
  EXPECT_TRUE(engine_calls_.empty());
}

// Lockdown ends in allow-all; the profile stays, lockdown included.
TEST_F(FirewallSettingsCommands, ExitLockdownAllowsAllKeepsTheProfileAuditsAndSyncs) {
  elevated_ = true;
  ASSERT_TRUE(storage::save_firewall_settings(*store_, {FirewallMode::Lockdown, FirewallProfile::Lockdown}));
  const auto r = call("exit_lockdown");
  ASSERT_TRUE(r.ok) << r.json;
  // Unlike set_firewall_settings, this command answers the sync's result alone, without the
  // settings.
  EXPECT_EQ(r.json, to_json(engine_result_));
  EXPECT_EQ(stored(*store_), (FirewallSettings{FirewallMode::AllowAll, FirewallProfile::Lockdown}));
  const auto entries = audit(*store_);
  ASSERT_EQ(entries.size(), 2u);
  // Index 1 is the older entry, the exit; index 0 is the sync that followed. The alerts below have
  // the same order.
  EXPECT_EQ(entries[1].action, "lockdown_exited");
  EXPECT_EQ(entries[1].detail, "mode=allow_all (recovery from lockdown)");
  auto alerts = alerts::list_alerts(*store_, 10, std::string("firewall"), false).value();
  ASSERT_EQ(alerts.size(), 2u);
  EXPECT_EQ(alerts[1].title, "Lockdown ended");
  EXPECT_EQ(alerts[1].severity, AlertSeverity::warning);
  ASSERT_EQ(engine_calls_.size(), 1u);
  EXPECT_EQ(engine_calls_[0].settings.mode, FirewallMode::AllowAll);
  EXPECT_TRUE(spawned_.empty());
}

// A failed sync after the change answers its text; the new mode stays and
// the status shows it.
TEST_F(FirewallSettingsCommands, ExitLockdownWhoseSyncFailsKeepsTheNewMode) {
  ASSERT_TRUE(storage::save_firewall_settings(*store_, {FirewallMode::Lockdown, FirewallProfile::Home}));
  refuse_meta_key(kLastSyncOkKey);
  const auto r = call("exit_lockdown");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.json.find("meta refused"), std::string::npos) << r.json;
  // A separate call has to read the mode back from the store, so it shows that the failed command
  // did not restore lockdown.
  const auto status = call("get_firewall_status");
  ASSERT_TRUE(status.ok) << status.json;
  EXPECT_NE(status.json.find(R"("mode":"allowAll","profile":"home")"), std::string::npos) << status.json;
  EXPECT_EQ(audit(*store_).size(), 1u);
}

}  // namespace
}  // namespace pelvorn::commands
