#include "platform/command_runner.hpp"

#include <gtest/gtest.h>

namespace pelvorn::platform {
namespace {

TEST(CommandRunner, RunsSystemToolsByFullPathAndCapturesOutput) {
  const auto cmd = system_tool_path("cmd");
  EXPECT_TRUE(cmd.is_absolute());
  EXPECT_EQ(cmd.filename().string(), "cmd.exe");
  auto out = system_command_runner().run(cmd, {"/c", "echo out& echo err 1>&2& exit 3"});
  ASSERT_TRUE(out) << out.error();
  EXPECT_NE(out->stdout_bytes.find("out"), std::string::npos);
  EXPECT_NE(out->stderr_bytes.find("err"), std::string::npos);
  EXPECT_EQ(out->exit_code, 3u);
}

TEST(CommandRunner, ProgramThatCannotStartIsAnError) {
  auto out = system_command_runner().run("C:\\nonexistent\\tool.exe", {});
  ASSERT_FALSE(out);
  EXPECT_NE(out.error().find("(0x"), std::string::npos) << out.error();
}

}  // namespace
}  // namespace pelvorn::platform
