#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "process/process_lookup.hpp"
#include "support/temp_dir.hpp"

namespace pelvorn::process {
namespace {

std::string own_exe() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

TEST(SnapshotProcessesLinux, ListsThisProcessWithItsExecutable) {
  const ProcessTable table = snapshot_processes();
  const auto it = table.find(static_cast<std::uint32_t>(getpid()));
  ASSERT_NE(it, table.end());
  EXPECT_EQ(it->second.path, own_exe());
  EXPECT_EQ(it->second.name, std::filesystem::path(own_exe()).filename().string());
  EXPECT_EQ(find_process_path(it->second.name), own_exe());
}

// Asked for by id: the running ones among them, each once, with what the
// whole table holds for them; a process that has ended, an id no process
// can have and 0 are left out.
TEST(SnapshotProcessesLinux, ByIdGivesTheRunningOnesAsTheWholeTableDoes) {
  const pid_t ended = fork();
  ASSERT_GE(ended, 0);
  if (ended == 0) _exit(0);
  ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
  const auto self = static_cast<std::uint32_t>(getpid());
  const std::uint32_t pids[] = {static_cast<std::uint32_t>(ended), self, 0, 1, self, 4'000'000'000u};
  const ProcessTable table = snapshot_processes(pids);
  const ProcessTable whole = snapshot_processes();
  EXPECT_FALSE(table.contains(static_cast<std::uint32_t>(ended)));
  EXPECT_FALSE(table.contains(0));
  EXPECT_FALSE(table.contains(4'000'000'000u));
  EXPECT_EQ(table.at(self), (ProcessEntry{std::filesystem::path(own_exe()).filename().string(), own_exe()}));
  ASSERT_TRUE(whole.contains(1));
  EXPECT_EQ(table.at(1), whole.at(1));
  EXPECT_EQ(table.size(), 2u);
  EXPECT_TRUE(snapshot_processes(std::span<const std::uint32_t>{}).empty());
}

// A child running a copy of sleep whose file is removed once it runs.
class DeletedExecutable : public ::testing::Test {
 protected:
  void SetUp() override {
    copy = dir / "pelvorn-sleeper";
    std::filesystem::copy_file("/bin/sleep", copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    int gate[2];
    ASSERT_EQ(pipe2(gate, O_CLOEXEC), 0);
    child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      execl(copy.c_str(), "pelvorn-sleeper", "60", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(gate[1]);
    char c;
    // The write end closes on exec: no byte and EOF means the program runs.
    ASSERT_EQ(read(gate[0], &c, 1), 0);
    close(gate[0]);
    std::filesystem::remove(copy);
  }
  void TearDown() override {
    if (child > 0) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
  }
  testing::TempDir dir;
  std::filesystem::path copy;
  pid_t child = -1;
};

TEST_F(DeletedExecutable, IsListedUnderItsPathButNotFound) {
  const auto pid = static_cast<std::uint32_t>(child);
  const ProcessTable table = snapshot_processes();
  const auto it = table.find(pid);
  ASSERT_NE(it, table.end());
  EXPECT_EQ(it->second, (ProcessEntry{"pelvorn-sleeper", copy.string()}));
  EXPECT_EQ(snapshot_processes(std::span(&pid, 1)).at(pid), it->second);
  EXPECT_EQ(find_process_path("pelvorn-sleeper"), std::nullopt);
}

}  // namespace
}  // namespace pelvorn::process
