#include "harness/harness_firewall.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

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

}  // namespace
}  // namespace pelvorn::harness
