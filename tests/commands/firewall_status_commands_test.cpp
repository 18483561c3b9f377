// The firewall status record: where each field comes from and how failures
// of the helper, the service manager and the registry fold into it.

#include <gtest/gtest.h>

#include "firewall_fixture.hpp"
#include "storage/firewall.hpp"
#include "storage/raw_access.hpp"

namespace pelvorn::commands {
namespace {

using FirewallStatusCommands = FirewallCommandTest;

// The status names the system the program runs on.
#ifdef _WIN32
#define PLATFORM_KEY R"({"platform":"windows",)"
#else
// Covers every build other than Windows. A macro is needed because the literal joins the raw
// strings after it at compile time, which a constant could not.
#define PLATFORM_KEY R"({"platform":"linux",)"
#endif

// A fresh install without rights, helper or service.
TEST_F(FirewallStatusCommands, FreshInstallWithoutAnyEnforcementPath) {
  const auto r = call("get_firewall_status");
  ASSERT_TRUE(r.ok) << r.json;
  // The whole record is compared, so the order of the fields counts too. With nothing stored, the
  // sync's time and message are null, not 0 or an empty text.
  EXPECT_EQ(r.json,
            PLATFORM_KEY R"("mode":"allowAll","profile":"home","syncState":"pendingElevation",)"
            R"("isElevated":false,"enforcementReady":false,)"
            R"("windowsFirewall":{"domainEnabled":null,"privateEnabled":null,"publicEnabled":null},)"
            R"("ruleCount":0,"lastSyncAt":null,"lastSyncMessage":null,"helperAvailable":false,)"
            R"("serviceInstalled":false,"serviceRunning":false,"serviceState":"not_installed"})");
}

// Before the watch has looked, the status says what it does not know: the
// service's state is "not known yet", and the message says so of the
// helper. Each part shows what was seen as soon as its own look is back,
// the service's without waiting for the helper's.
TEST_F(FirewallStatusCommands, WhatTheWatchHasNotReadYetIsSaidToBeNotKnown) {
  // Holds the bodies the watch hands over for its threads, by thread name, so that the test
  // decides when each look finishes.
  std::map<std::string, std::function<void()>> looks;
  services_->helper_watch = std::make_shared<helper_client::HelperWatch>(helper_client::HelperProbes{
      .ping = [] { return true; },
      .query_service = []() -> std::expected<helper_client::HelperServiceState, std::string> {
        return helper_client::HelperServiceState{"running", true, true};
      },
      .spawn_thread =
          [&](std::string_view name, std::function<void()> body) {
            // Answers true as if the thread had started, while its body waits in the map.
            looks[std::string(name)] = std::move(body);  // run when the test says
            return true;
          },
  });
  const auto status = [&] {
    const auto r = call("get_firewall_status");
    EXPECT_TRUE(r.ok) << r.json;
    return r.json;
  };
  const auto has = [](const std::string& json, const std::string& part) {
    return json.find(part) != std::string::npos;
  };
  std::string json = status();
  EXPECT_TRUE(has(json, R"("lastSyncMessage":"Helper: not known yet; Service: not known yet","helperAvailable":false,)"
                        R"("serviceInstalled":false,"serviceRunning":false,"serviceState":"not known yet"})"))
      << json;

  ASSERT_TRUE(looks.contains(std::string(helper_client::kServiceWatchThreadName)));
  // Runs the service's look on the test's own thread, so its result is in place when the call
  // returns. The helper's look is still waiting.
  looks.at(std::string(helper_client::kServiceWatchThreadName))();
  ASSERT_TRUE(storage::upsert_meta(*store_, kLastSyncMessageKey, "Wrote 2 rules"));
  json = status();
  EXPECT_TRUE(has(json, "\"lastSyncMessage\":\"Helper: not known yet \u2014 Wrote 2 rules\",\"helperAvailable\":false,"
                        "\"serviceInstalled\":true,\"serviceRunning\":true,\"serviceState\":\"running\"}"))
      << json;

  looks.at(std::string(helper_client::kHelperWatchThreadName))();
  json = status();
  EXPECT_TRUE(has(json, R"("lastSyncMessage":"Wrote 2 rules","helperAvailable":true,)")) << json;
  // The helper is now a path for enforcement, but no outcome has been stored, so the state is
  // dryRun and not synced.
  EXPECT_TRUE(has(json, R"("syncState":"dryRun")")) << json;
}

// The stored outcome shows only while the helper answers or the program is
// elevated; readiness counts the private and public profiles only.
TEST_F(FirewallStatusCommands, SyncStateAndReadinessFollowTheEnforcementPaths) {
  struct Case {
    const char* name;
    bool elevated;
    bool helper;
    std::optional<std::string> last_ok;
    std::map<std::string, std::optional<bool>> profiles;
    const char* sync_state;
    bool ready;
  };
  // The state is synced for exactly "1" with a path, and dryRun for anything else with a path.
  // Ready needs a path and the private (StandardProfile) or the public profile on: the second case
  // has a helper but just the domain on, so it is false, and the fourth has the public one on but
  // no path.
  const Case cases[] = {
      {"elevated, never synced", true, false, std::nullopt, {{"PublicProfile", true}}, "dryRun", true},
      {"helper, synced, only the domain on", false, true, "1", {{"DomainProfile", true}}, "synced", false},
      {"helper, last sync failed", false, true, "0", {{"StandardProfile", true}}, "dryRun", true},
      {"a 1 left over without any path", false, false, "1", {{"PublicProfile", true}}, "pendingElevation", false},
      {"not exactly 1", true, false, " 1", {{"StandardProfile", false}, {"PublicProfile", false}}, "dryRun", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    elevated_ = c.elevated;
    helper_.running = c.helper;
    profiles_ = c.profiles;
    // A case without a value leaves the key as it is, so the never-synced case has to come first,
    // before another has stored one.
    if (c.last_ok) {
      ASSERT_TRUE(storage::upsert_meta(*store_, kLastSyncOkKey, *c.last_ok));
    }
    const auto r = call("get_firewall_status");
    ASSERT_TRUE(r.ok) << r.json;
    EXPECT_NE(r.json.find(std::string(R"("syncState":")") + c.sync_state + "\""), std::string::npos) << r.json;
    EXPECT_NE(r.json.find(std::string(R"("enforcementReady":)") + (c.ready ? "true" : "false")), std::string::npos)
        << r.json;
    EXPECT_NE(r.json.find(std::string(R"("helperAvailable":)") + (c.helper ? "true" : "false")), std::string::npos);
  }
}

// A failed query does not reject the status: both flags turn false and the state is empty, which
// differs from the not_installed of a service that is missing. The error's text appears in none of
// the three fields.
TEST_F(FirewallStatusCommands, ServiceStateAndItsQueryFailure) {
  struct Case {
    std::expected<platform::ServiceState, std::string> state;
    const char* fields;
  };
  const Case cases[] = {
      {platform::ServiceState::Stopped, R"("serviceInstalled":true,"serviceRunning":false,"serviceState":"stopped")"},
      {platform::ServiceState::Running, R"("serviceInstalled":true,"serviceRunning":true,"serviceState":"running")"},
      {std::unexpected(std::string("OpenSCManagerW: Access is denied. (0x00000005)")),
       R"("serviceInstalled":false,"serviceRunning":false,"serviceState":"")"},
  };
  for (const auto& c : cases) {
    service_manager_->state = c.state;
    const auto r = call("get_firewall_status");
    ASSERT_TRUE(r.ok) << r.json;
    EXPECT_TRUE(r.json.ends_with(std::string(c.fields) + "}")) << r.json;
  }
}

// The profiles are read in their order and shown as they came.
TEST_F(FirewallStatusCommands, ProfilesAsRead) {
  // PublicProfile is left out, so it has no reading and shows as null, not false; StandardProfile
  // shows as privateEnabled.
  profiles_ = {{"DomainProfile", false}, {"StandardProfile", true}};
  const auto r = call("get_firewall_status");
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_NE(r.json.find(R"("windowsFirewall":{"domainEnabled":false,"privateEnabled":true,"publicEnabled":null})"),
            std::string::npos)
      << r.json;
}

TEST_F(FirewallStatusCommands, LastSyncTimeIsASigned64BitDecimalOrNull) {
  struct Case {
    const char* stored;
    const char* shown;
  };
  // The whole text must be a number with an optional sign: "+42" loses its plus, while "12a", " 5"
  // and a sign alone give null. 9223372036854775807 is the largest signed 64-bit value, and one
  // more gives null rather than a wrapped or capped number.
  const Case cases[] = {
      {"1700000000123", "1700000000123"},
      {"+42", "42"},
      {"-7", "-7"},
      {"9223372036854775807", "9223372036854775807"},
      {"12a", "null"},
      {"", "null"},
      {"+", "null"},
      {"-", "null"},
      {" 5", "null"},
      {"9223372036854775808", "null"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(storage::upsert_meta(*store_, kLastSyncMsKey, c.stored));
    const auto r = call("get_firewall_status");
    ASSERT_TRUE(r.ok) << r.json;
    // The comma ends the value in the search text; without it, 42 would match 421 as well.
    EXPECT_NE(r.json.find(std::string(R"("lastSyncAt":)") + c.shown + ","), std::string::npos)
        << "stored " << c.stored << ": " << r.json;
  }
}

// The stored policy, the rule count and the last message after a sync.
TEST_F(FirewallStatusCommands, ShowsTheStoredPolicyRulesAndLastSync) {
  ASSERT_TRUE(storage::save_firewall_settings(*store_, {FirewallMode::AskToConnect, FirewallProfile::Lockdown}));
  for (const char* name : {"a.exe", "b.exe", "c.exe"}) {
    ASSERT_TRUE(storage::upsert_firewall_rule(*store_, name, std::nullopt, RuleAction::Allow, RuleAction::Block, 1));
  }
  elevated_ = true;
  ASSERT_TRUE(call("sync_firewall_to_windows").ok);
  const auto r = call("get_firewall_status");
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_TRUE(r.json.starts_with(PLATFORM_KEY R"("mode":"askToConnect","profile":"lockdown","syncState":"synced","isElevated":true,)"))
      << r.json;
  // The count of 3 comes from the stored rules, while the 0 belongs to the message the sync
  // stored, so the two need not agree.
  EXPECT_NE(r.json.find(R"("ruleCount":3,"lastSyncAt":1700000000000,"lastSyncMessage":"Synced 0 app rules in process",)"),
            std::string::npos)
      << r.json;
}

TEST_F(FirewallStatusCommands, StoreFailureRejects) {
  // The settings can still be read, but counting the rules fails, and that rejects the whole
  // status, unlike a failed service query.
  ASSERT_TRUE(pelvorn::storage::with_raw_connection(*store_, 
      [](storage::Connection& c) { return c.execute_batch("DROP TABLE firewall_rules;"); }));
  const auto r = call("get_firewall_status");
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.json.starts_with("\"sqlite error: ")) << r.json;
}

TEST_F(FirewallStatusCommands, SettingsAnswerTheStoredModeAndProfile) {
  ASSERT_TRUE(storage::save_firewall_settings(*store_, {FirewallMode::ClickToBlock, FirewallProfile::Public}));
  const auto r = call("get_firewall_settings");
  ASSERT_TRUE(r.ok) << r.json;
  // This command answers the settings object alone, with the same JSON names as the status.
  EXPECT_EQ(r.json, R"({"mode":"clickToBlock","profile":"public"})");
}

}  // namespace
}  // namespace pelvorn::commands
