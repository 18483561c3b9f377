// The service commands reach the machine's helper launcher.

#include <gtest/gtest.h>

#include "command_fixture.hpp"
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

}  // namespace
}  // namespace pelvorn::commands
