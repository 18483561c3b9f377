/*
 * Covers the firewall records in their three outside forms: the key that identifies an app, the
 * texts kept in storage and the JSON exchanged with other code. Storage uses snake case such as
 * ask_to_connect, while JSON uses camel case such as askToConnect, and neither reader accepts the
 * other's spelling. They also fail differently: a stored text that is not recognised turns into a
 * default value, whereas the JSON reader refuses the document with a message and a position.
 * Writers are compared with complete literals, and readers are tried on good input, refused input
 * and a round trip.
 */
#include "records/firewall.hpp"

#include <gtest/gtest.h>

namespace pelvorn {
namespace {

TEST(FirewallAppKey, PathWinsAndOnlyAsciiCapitalsAreLowered) {
  const struct {
    const char* name;
    std::optional<std::string_view> path;
    const char* key;
  } cases[] = {
      {"Tool.EXE", std::nullopt, "proc:tool.exe"},
      {"Tool.EXE", "", "proc:tool.exe"},
      {"Tool.EXE", "C:\\Apps\\Tool.exe", "path:c:\\apps\\tool.exe"},
      // Non-ASCII letters and blanks stay as they are.
      {"\xc3\x84pp.exe", std::nullopt, "proc:\xc3\x84pp.exe"},
      {"x", " C:/\xc3\x84/A.exe ", "path: c:/\xc3\x84/a.exe "},
  };
  for (const auto& c : cases) EXPECT_EQ(firewall_app_key(c.name, c.path), c.key) << c.name;
  // Both calls give path:c:\x, so one program keeps a single key even if its name or the case of
  // its path varies.
  EXPECT_EQ(firewall_app_key("a", "C:\\X"), firewall_app_key("b", "c:\\x"));
}

TEST(FirewallStoredText, WritesStoredTextsAndReadsOnlyExactOnes) {
  EXPECT_EQ(stored_text(FirewallMode::AskToConnect), "ask_to_connect");
  EXPECT_EQ(stored_text(FirewallMode::AllowAll), "allow_all");
  EXPECT_EQ(stored_text(FirewallProfile::Public), "public");
  EXPECT_EQ(stored_text(RuleAction::Block), "block");

  // Ask is what every unrecognised action becomes, so neither a changed capital nor a trailing
  // blank can turn into Allow or Block.
  const std::pair<const char*, RuleAction> actions[] = {
      {"allow", RuleAction::Allow}, {"block", RuleAction::Block}, {"ask", RuleAction::Ask},
      {"Block", RuleAction::Ask},   {"", RuleAction::Ask},        {"allow ", RuleAction::Ask},
  };
  for (const auto& [s, a] : actions) EXPECT_EQ(rule_action_from_stored(s), a) << s;

  // Modes fall back to AllowAll, for an absent value as well. The JSON spelling askToConnect is
  // not a stored text and takes the same fallback.
  const std::pair<std::optional<std::string_view>, FirewallMode> modes[] = {
      {"click_to_block", FirewallMode::ClickToBlock}, {"ask_to_connect", FirewallMode::AskToConnect},
      {"lockdown", FirewallMode::Lockdown},           {"LOCKDOWN", FirewallMode::AllowAll},
      {"askToConnect", FirewallMode::AllowAll},       {std::nullopt, FirewallMode::AllowAll},
  };
  for (const auto& [s, m] : modes) EXPECT_EQ(firewall_mode_from_stored(s), m) << s.value_or("(absent)");

  // Profiles match exactly too, with Home as the fallback.
  EXPECT_EQ(firewall_profile_from_stored("public"), FirewallProfile::Public);
  EXPECT_EQ(firewall_profile_from_stored("lockdown"), FirewallProfile::Lockdown);
  EXPECT_EQ(firewall_profile_from_stored("Public"), FirewallProfile::Home);
  EXPECT_EQ(firewall_profile_from_stored(std::nullopt), FirewallProfile::Home);
}

TEST(FirewallJson, RecordsWriteEveryMemberInOrder) {
  EXPECT_EQ(to_json(FirewallSettings{FirewallMode::Lockdown, FirewallProfile::Home}),
            R"({"mode":"lockdown","profile":"home"})");
  // The rule has no path, which is written as null and not left out. The time is a signed number,
  // so -1 survives.
  EXPECT_EQ(to_json(AppFirewallRule{"proc:a.exe", "A.exe", std::nullopt, RuleAction::Allow, RuleAction::Block, -1}),
            R"({"id":"proc:a.exe","processName":"A.exe","executablePath":null,"inbound":"allow","outbound":"block",)"
            R"("updatedAt":-1})");
  EXPECT_EQ(to_json(FirewallAuditEntry{7, 1700, "settings_changed", "mode=lockdown profile=home", {}, {}}),
            R"({"id":7,"timestamp":1700,"action":"settings_changed","detail":"mode=lockdown profile=home",)"
            R"("processName":null,"executablePath":null})");
  EXPECT_EQ(to_json(PendingAsk{"ask:a:1.2.3.4:443:TCP", 5, "a", "C:\\a", "1.2.3.4", 443, "TCP", "outbound"}),
            R"({"id":"ask:a:1.2.3.4:443:TCP","timestamp":5,"processName":"a","executablePath":"C:\\a",)"
            R"("remoteIp":"1.2.3.4","remotePort":443,"protocol":"TCP","direction":"outbound"})");
  EXPECT_EQ(to_json(FirewallSyncResult{FirewallSyncState::DryRun, "m"}), R"({"syncState":"dryRun","message":"m"})");
}

TEST(FirewallJson, StatusWritesNullsForWhatIsUnknown) {
  FirewallStatus s;
  s.mode = FirewallMode::AskToConnect;
  s.profile = FirewallProfile::Public;
  s.sync_state = FirewallSyncState::DryRun;
  s.is_elevated = true;
  s.enforcement_ready = true;
  // The three profile flags are independent of one another: an unknown one is null, which differs
  // from false. Further down, resetting the whole group writes a single null in place of the
  // nested object.
  s.windows_firewall = WindowsFirewallProfiles{std::nullopt, false, true};
  s.rule_count = 3;
  s.service_state = "not_installed";
  EXPECT_EQ(to_json(s),
            R"({"platform":"windows","mode":"askToConnect","profile":"public","syncState":"dryRun",)"
            R"("isElevated":true,"enforcementReady":true,)"
            R"("windowsFirewall":{"domainEnabled":null,"privateEnabled":false,"publicEnabled":true},)"
            R"("ruleCount":3,"lastSyncAt":null,"lastSyncMessage":null,"helperAvailable":false,)"
            R"("serviceInstalled":false,"serviceRunning":false,"serviceState":"not_installed"})");
  s.windows_firewall.reset();
  s.last_sync_at = 12;
  s.last_sync_message = "ok";
  const std::string text = to_json(s);
  EXPECT_NE(text.find(R"("windowsFirewall":null,"ruleCount":3,"lastSyncAt":12,"lastSyncMessage":"ok")"),
            std::string::npos)
      << text;
}

TEST(FirewallJson, SyncResultReadsTheStateStrictly) {
  // An enum value may come as a plain string or as an object with one key whose value is null.
  // This document uses the object form, reversed member order and extra blanks, none of which
  // matter.
  const auto ok = json::read<FirewallSyncResult>(R"( { "message" : "done", "syncState" : { "synced" : null } } )");
  ASSERT_TRUE(ok.has_value()) << ok.error();
  // The extra parentheses keep the macro from splitting the braced list at its comma.
  EXPECT_EQ(*ok, (FirewallSyncResult{FirewallSyncState::Synced, "done"}));
  // A record can also be read from an array, whose elements are taken by position.
  EXPECT_EQ(json::read<FirewallSyncResult>(R"(["unsupported","x"])")->sync_state, FirewallSyncState::Unsupported);

  // The position names where reading stopped. In the first row the string "Synced" fills columns
  // 14 to 21, so the error is reported at its closing quote; in the last row it is the closing
  // brace at column 22, where the absent field becomes certain.
  const std::pair<const char*, const char*> bad[] = {
      {R"({"syncState":"Synced","message":""})",
       "unknown variant `Synced`, expected one of `pendingElevation`, `dryRun`, `synced`, `unsupported` "
       "at line 1 column 21"},
      {R"({"syncState":{"synced":{}},"message":""})", "invalid type: map, expected null at line 1 column 24"},
      {R"({"syncState":{"synced":null,"dryRun":null},"message":""})",
       "invalid value: map, expected map with a single key at line 1 column 37"},
      {R"({"syncState":2,"message":""})", "invalid type: integer `2`, expected string or map at line 1 column 14"},
      {R"({"syncState":"synced"})", "missing field `message` at line 1 column 22"},
  };
  for (const auto& [input, error] : bad) {
    const auto got = json::read<FirewallSyncResult>(input);
    ASSERT_FALSE(got.has_value()) << input;
    EXPECT_EQ(got.error(), error) << input;
  }
}

TEST(FirewallJson, RuleAndSettingsReadBackAsTheHelperReceivesThem) {
  const AppFirewallRule rule{"path:c:\\a.exe", "A.exe", "C:\\A.exe", RuleAction::Block, RuleAction::Ask,
                             1700000000000};
  // Writing a rule and reading it back must give an equal record, optional path and both actions
  // included.
  EXPECT_EQ(json::read<AppFirewallRule>(to_json(rule)).value(), rule);

  // An absent path reads as no value. The rule actions take null or an empty object as the content
  // of the object form, while the sync state above accepts only null.
  const auto no_path = json::read<AppFirewallRule>(
      R"({"id":"proc:a","processName":"a","inbound":{"block":null},"outbound":{"allow":{}},"updatedAt":-1})");
  ASSERT_TRUE(no_path.has_value()) << no_path.error();
  EXPECT_EQ(no_path->executable_path, std::nullopt);
  EXPECT_EQ(no_path->inbound, RuleAction::Block);
  EXPECT_EQ(no_path->outbound, RuleAction::Allow);

  // Unlike the path, which is also left out here, updatedAt is required. The error therefore names
  // that field.
  EXPECT_EQ(json::read<AppFirewallRule>(R"({"id":"a","processName":"a","inbound":"ask","outbound":"ask"})").error(),
            "missing field `updatedAt` at line 1 column 61");
  EXPECT_EQ(json::read<FirewallSettings>(R"(["askToConnect","public"])").value(),
            (FirewallSettings{FirewallMode::AskToConnect, FirewallProfile::Public}));
  // allow_all is the storage spelling. In JSON it is refused, and the message lists the accepted
  // variants.
  EXPECT_EQ(json::read<FirewallSettings>(R"({"mode":"allow_all","profile":"home"})").error(),
            "unknown variant `allow_all`, expected one of `allowAll`, `clickToBlock`, `askToConnect`, `lockdown` "
            "at line 1 column 19");
}

}  // namespace
}  // namespace pelvorn
