#include "harness/harness_firewall.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "helper_client/helper_launch.hpp"
#include "platform/helper_names.hpp"
#include "platform/paths.hpp"
#include "support/temp_dir.hpp"

namespace pelvorn::harness {
namespace {

// A firewall sync through the harness, as root runs it in CI, lands in the
// harness's own table and starts no helper.
TEST(HarnessFirewall, SyncsWriteTheHarnessTableAndNoHelperIsStarted) {
  testing::TempDir dir;
  auto services = harness_firewall_services(dir.path());
  FirewallSettings lockdown;
  lockdown.mode = FirewallMode::Lockdown;
  const auto result = services->enforcement.engine(lockdown, {}, true);
  EXPECT_EQ(result.sync_state, FirewallSyncState::Synced) << result.message;
  std::ifstream in(dir / "firewall-rules.json");
  std::stringstream table;
  table << in.rdbuf();
  EXPECT_NE(table.str().find("\"Pelvorn-"), std::string::npos) << table.str();

  EXPECT_FALSE(services->enforcement.client.ping()) << "no helper at the harness's pipe";
  auto started = services->launch.run_elevated("/bin/true", "--serve");
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "the test harness starts no helper");
  auto state = services->launch.services->query();
  ASSERT_TRUE(state);
  EXPECT_EQ(*state, platform::ServiceState::NotInstalled);
}

// Run as root beside a helper, an install through the harness would start
// that helper as the machine's service (on the machine's pipe), and its
// uninstall would not find it to stop. Here the helper beside the program
// would leave a mark if it ever ran.
TEST(HarnessFirewall, AnElevatedInstallStartsNothingAndAnUninstallHasNothingToStop) {
  testing::TempDir dir;
  const auto mark = dir / "helper-ran";
  const auto helper = dir / "bin" / platform::path_from_utf8(platform::helper_executable_names().front());
  std::filesystem::create_directories(helper.parent_path());
  std::ofstream(helper) << "#!/bin/sh\ntouch '" << mark.string() << "'\n";
  std::filesystem::permissions(helper, std::filesystem::perms::owner_all);
  auto services = harness_firewall_services(dir / "state");
  helper_client::LaunchServices launch = services->launch;
  launch.is_elevated = [] { return true; };
  launch.current_executable = [&]() -> std::expected<std::filesystem::path, std::string> { return dir / "bin" / "pelvorn"; };
  launch.file_exists = [](const std::filesystem::path& p) { return std::filesystem::exists(p); };
  const helper_client::HelperLauncher launcher(launch);

  auto installed = launcher.install_helper_service();
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "the test harness starts no helper");
  EXPECT_TRUE(launcher.uninstall_helper_service());
  auto state = launcher.query_helper_service();
  ASSERT_TRUE(state);
  EXPECT_FALSE(state->installed);
  EXPECT_FALSE(std::filesystem::exists(dir / "state" / "services"));
  EXPECT_FALSE(std::filesystem::exists(mark));
}

}  // namespace
}  // namespace pelvorn::harness
