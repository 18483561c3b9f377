#include "platform/command_runner.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "platform/paths.hpp"
#include "support/temp_dir.hpp"
#include "support/path_text.hpp"

namespace pelvorn::platform {
namespace {

using namespace std::chrono_literals;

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

std::filesystem::path child_probe() { return current_executable_path().value().parent_path() / "child_probe.exe"; }

bool wait_for_file(const std::filesystem::path& p) {
  for (int i = 0; i < 6000 && !std::filesystem::exists(p); ++i) std::this_thread::sleep_for(10ms);
  return std::filesystem::exists(p);
}

// A run's child inherits only the three handles the run made for it: an
// inheritable handle of anything else in the program (such as the pipe
// ends of another run being started on another thread) stays out.
TEST(CommandRunner, ChildInheritsOnlyItsOwnHandles) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE event = CreateEventW(&inherit, TRUE, FALSE, nullptr);
  ASSERT_TRUE(event);
  const auto value = std::to_string(reinterpret_cast<std::uintptr_t>(event));
  auto out = system_command_runner().run(child_probe(), {"has-handle", value});
  CloseHandle(event);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->exit_code, 1u) << "the child holds handle " << value << " of its parent";
}

// Two runs at once: a run whose child goes on running must not hold the
// pipes of a run that another thread is starting, or that run's reads
// wait for the other child to end. The pipe below stands for the other
// run's, made inheritable as a run makes its child's ends.
TEST(CommandRunner, ConcurrentRunsDoNotHoldEachOthersPipes) {
  testing::TempDir dir;
  const auto started = dir / "started";
  const auto release = dir / "release";
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inherit, 0));

  auto holding = std::async(std::launch::async, [&] {
    return system_command_runner().run(child_probe(), {"hold", testing::utf8_path(started), testing::utf8_path(release)});
  });
  auto short_run = std::async(std::launch::async, [&] {
    return system_command_runner().run(child_probe(), {"print", "short"});
  });
  const bool child_running = wait_for_file(started);
  CloseHandle(write_end);
  // Every write end is closed unless a child holds one: the read ends.
  auto drained = std::async(std::launch::async, [&] {
    char buf[16];
    DWORD n = 0;
    while (ReadFile(read_end, buf, sizeof buf, &n, nullptr) && n > 0) {
    }
    return GetLastError();
  });
  const bool ended_while_child_ran = drained.wait_for(60s) == std::future_status::ready;
  const bool short_done = short_run.wait_for(60s) == std::future_status::ready;
  std::ofstream(release) << "go\n";
  EXPECT_TRUE(child_running);
  EXPECT_TRUE(ended_while_child_ran) << "the holding run's child kept the other pipe open";
  if (ended_while_child_ran) {
    EXPECT_EQ(drained.get(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  }
  ASSERT_TRUE(short_done);
  auto printed = short_run.get();
  ASSERT_TRUE(printed) << printed.error();
  EXPECT_EQ(printed->stdout_bytes, "short");
  auto held = holding.get();
  ASSERT_TRUE(held) << held.error();
  EXPECT_EQ(held->exit_code, 0u);
  CloseHandle(read_end);
}

// A tool that hangs is stopped at its limit and the run fails with the
// reason, instead of holding its caller for ever.
TEST(CommandRunner, AChildPastItsLimitIsStoppedAndReported) {
  testing::TempDir dir;
  const auto started = dir / "started";
  const auto never = dir / "never";
  auto out = system_command_runner().run(
      child_probe(), {"hold", testing::utf8_path(started), testing::utf8_path(never)}, std::chrono::milliseconds(500));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "child_probe.exe did not finish within 500 ms");
}

}  // namespace
}  // namespace pelvorn::platform
