// The service commands reach the machine's helper launcher.

#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "firewall_fixture.hpp"
#include "platform/helper_names.hpp"
#include "platform/paths.hpp"

namespace pelvorn::commands {
namespace {

using HelperCommands = CommandTest;

// No helper beside the test program: the install is refused with the folder
// it looked in, before anything is started or registered.
TEST_F(HelperCommands, InstallWithoutAHelperBesideTheProgramNamesTheFolder) {
  const auto r = call("install_firewall_service");
  EXPECT_FALSE(r.ok);
  const auto folder = platform::current_executable_path().value().parent_path();
  EXPECT_EQ(r.json, json_text("elevated helper not found next to " + platform::path_text(folder)));
}

using ServiceRemoval = FirewallCommandTest;

// Without administrator rights the removal is handed to the helper started
// elevated, never to the service manager of this process; a refused
// elevation prompt is the command's rejection.
TEST_F(ServiceRemoval, WhenNotElevatedTheHelperRemovesItsServiceElevated) {
  const std::string helper(platform::helper_executable_names().front());
  auto r = call("uninstall_firewall_service");
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(r.json, "null");
  EXPECT_EQ(elevated_starts_, std::vector<std::string>{helper + " --uninstall-service"});
  EXPECT_TRUE(service_manager_->calls.empty());

  elevation_error_ = "The operation was canceled by the user.";
  r = call("uninstall_firewall_service");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.json, json_text("The operation was canceled by the user."));
  EXPECT_EQ(elevated_starts_.size(), 2u);
  EXPECT_TRUE(service_manager_->calls.empty());

  elevated_ = true;
  r = call("uninstall_firewall_service");
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(service_manager_->calls, std::vector<std::string>{"remove"});
  EXPECT_EQ(elevated_starts_.size(), 2u);
}

}  // namespace
}  // namespace pelvorn::commands
