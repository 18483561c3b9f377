#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "firewall/sync_engine.hpp"
#include "platform/linux/firewall_standin.hpp"
#include "support/temp_dir.hpp"

namespace pelvorn::firewall {
namespace {

TEST(StandinSync, RulesWrittenThroughTheApiAreVerifiedAndReplacedOnTheNextSync) {
  pelvorn::testing::TempDir dir;
  const auto app = dir / "app";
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
  EXPECT_EQ(fw.api->list_rule_names()->size(), 6u);

  FirewallSettings allow_all;
  const auto second = sync_firewall_rules(allow_all, {rule}, true, env);
  EXPECT_EQ(second.sync_state, FirewallSyncState::Synced) << second.message;
  EXPECT_NE(second.message.find("removed ~6"), std::string::npos) << second.message;
  const auto names = *fw.api->list_rule_names();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(names[0].starts_with("Pelvorn-path__")) << names[0];
  EXPECT_TRUE(names[0].ends_with("-out"));
}

}  // namespace
}  // namespace pelvorn::firewall
