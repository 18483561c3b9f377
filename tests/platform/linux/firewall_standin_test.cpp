#include "platform/linux/firewall_standin.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.hpp"

namespace pelvorn::platform::linux_standin {
namespace {

using pelvorn::testing::TempDir;

class FirewallStandin : public ::testing::Test {
 protected:
  TempDir dir_;
  std::filesystem::path file_ = dir_ / "var" / "firewall-rules.json";
  SystemFirewall fw_ = standin_firewall(file_);

  CapturedOutput netsh(std::vector<std::string> args) {
    auto out = fw_.shell->run(args);
    EXPECT_TRUE(out);
    return *out;
  }
};

ProgramRule program_rule(std::string name, std::string app) {
  ProgramRule r;
  r.name = std::move(name);
  r.application = std::move(app);
  r.description = "d";
  r.grouping = "Pelvorn";
  return r;
}

TEST_F(FirewallStandin, RuleWrittenThroughTheApiIsSeenByTheShellAndBack) {
  ASSERT_TRUE(fw_.api->add_or_update_program_rule(program_rule("Pelvorn-a-out", "/usr/bin/a")));
  auto shown = netsh({"advfirewall", "firewall", "show", "rule", "name=Pelvorn-a-out"});
  EXPECT_EQ(shown.exit_code, 0u);
  EXPECT_NE(shown.stdout_bytes.find("Rule Name:"), std::string::npos);
  EXPECT_NE(shown.stdout_bytes.find("/usr/bin/a"), std::string::npos);

  auto added = netsh({"advfirewall", "firewall", "add", "rule", "name=Pelvorn-b-in", "dir=in", "action=block",
                      "program=/usr/bin/b c", "enable=yes", "profile=any"});
  EXPECT_EQ(added.exit_code, 0u);
  EXPECT_TRUE(*fw_.api->find_rule("Pelvorn-b-in"));
  EXPECT_EQ(*fw_.api->list_rule_names(), (std::vector<std::string>{"Pelvorn-a-out", "Pelvorn-b-in"}));
}

TEST_F(FirewallStandin, AddOrUpdateReplacesInPlaceWhileTheShellAddsDuplicates) {
  ASSERT_TRUE(fw_.api->add_or_update_program_rule(program_rule("x", "/a")));
  ASSERT_TRUE(fw_.api->add_or_update_program_rule(program_rule("x", "/b")));
  EXPECT_EQ(fw_.api->list_rule_names()->size(), 1u);
  netsh({"advfirewall", "firewall", "add", "rule", "name=x", "dir=out", "action=allow"});
  EXPECT_EQ(fw_.api->list_rule_names()->size(), 2u);
  auto deleted = netsh({"advfirewall", "firewall", "delete", "rule", "name=x"});
  EXPECT_EQ(deleted.exit_code, 0u);
  EXPECT_NE(deleted.stdout_bytes.find("Deleted 2 rule(s)."), std::string::npos);
  EXPECT_TRUE(fw_.api->list_rule_names()->empty());
}

TEST_F(FirewallStandin, MissingRulesAndBadCommandsFailLikeTheRealTool) {
  struct Case {
    std::vector<std::string> args;
    std::string expected_output;
  };
  const Case cases[] = {
      {{"advfirewall", "firewall", "show", "rule", "name=none"}, "No rules match the specified criteria."},
      {{"advfirewall", "firewall", "delete", "rule", "name=none"}, "No rules match the specified criteria."},
      {{"advfirewall", "firewall", "add", "rule", "name=n", "dir=sideways", "action=allow"}, "not valid"},
      {{"advfirewall", "firewall", "add", "rule", "dir=in", "action=allow"}, "'name'"},
      {{"interface", "show"}, "was not found"},
  };
  for (const auto& c : cases) {
    auto out = netsh(c.args);
    EXPECT_EQ(out.exit_code, 1u) << c.args.back();
    EXPECT_NE(out.stdout_bytes.find(c.expected_output), std::string::npos) << out.stdout_bytes;
  }
  EXPECT_FALSE(*fw_.api->find_rule("none"));
}

TEST_F(FirewallStandin, UnreadableTableIsAnErrorNotAnEmptyFirewall) {
  std::filesystem::create_directories(file_.parent_path());
  std::ofstream(file_) << "{ not json";
  EXPECT_FALSE(fw_.api->list_rule_names());
  EXPECT_FALSE(fw_.api->add_or_update_program_rule(program_rule("x", "/a")));
  auto out = netsh({"advfirewall", "firewall", "show", "rule", "name=all"});
  EXPECT_EQ(out.exit_code, 1u);
}

TEST(CommandRunner, CapturesBothStreamsAndTheExitCode) {
  auto out = system_command_runner().run("/bin/sh", {"-c", "printf out; printf err >&2; exit 3"});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->stdout_bytes, "out");
  EXPECT_EQ(out->stderr_bytes, "err");
  EXPECT_EQ(out->exit_code, 3u);
  EXPECT_FALSE(system_command_runner().run("/nonexistent/tool", {}));
}

}  // namespace
}  // namespace pelvorn::platform::linux_standin
