// The tray's menu reaches the program's own lockdown exit.

#include <gtest/gtest.h>

#include "app/startup_services.hpp"
#include "app/tray_and_close.hpp"
#include "storage/firewall.hpp"
#include "support/temp_dir.hpp"

namespace pelvorn::app {
namespace {

// Outside lockdown the machine's exit refuses before it touches anything,
// so the real wiring can be shown without a real firewall.
TEST(TrayActions, ExitLockdownIsTheFirewallsOwnExit) {
  testing::TempDir dir;
  auto store = storage::open_database(dir / "pelvorn.db");
  ASSERT_TRUE(store);
  ASSERT_TRUE(storage::save_firewall_settings(**store, {FirewallMode::ClickToBlock, FirewallProfile::Home}));
  const auto actions = tray_actions();
  std::optional<std::expected<FirewallSyncResult, std::string>> told;
  actions.exit_lockdown(*store, [&](std::expected<FirewallSyncResult, std::string> r) { told = std::move(r); });
  ASSERT_TRUE(told) << "a refusal is told at once";
  ASSERT_FALSE(*told);
  EXPECT_EQ(told->error(), "Firewall is not in lockdown mode");
  EXPECT_TRUE(storage::load_firewall_audit(**store, 10)->empty());
}

}  // namespace
}  // namespace pelvorn::app
