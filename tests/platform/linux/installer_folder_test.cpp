/*
 * Checks on Linux that a folder is narrowed to its owner before use, that a link or another
 * account's folder is refused, and that a started program gets its arguments while the caller goes
 * on.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "platform/installer.hpp"
#include "support/temp_dir.hpp"

namespace pelvorn::platform {
namespace {

TEST(InstallerFolder, OnlyAFolderOfThisAccountIsUsedAndItIsClosedToOthers) {
  pelvorn::testing::TempDir dir;
  const auto open_folder = dir / "open";
  ASSERT_EQ(mkdir(open_folder.c_str(), 0777), 0);
  // The umask can narrow the mode given to mkdir; chmod makes it exactly 0777, so the 0700 below
  // is the function's work.
  ASSERT_EQ(chmod(open_folder.c_str(), 0777), 0);
  ASSERT_TRUE(prepare_private_folder(open_folder));
  struct stat st {};
  ASSERT_EQ(stat(open_folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A link put where the folder should be is refused, even to our own folder.
  const auto link = dir / "link";
  std::filesystem::create_directory_symlink(open_folder, link);
  auto linked = prepare_private_folder(link);
  ASSERT_FALSE(linked);
  EXPECT_NE(linked.error().find("is not a folder of this account"), std::string::npos);

  if (geteuid() == 0) {
    const auto foreign = dir / "foreign";
    ASSERT_EQ(mkdir(foreign.c_str(), 0777), 0);
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(prepare_private_folder(foreign));
  }
}

TEST(InstallerStart, RunsTheFileWithItsArgumentsWithoutWaiting) {
  pelvorn::testing::TempDir dir;
  const auto fifo = dir / "said";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto program = dir / "Pelvorn-setup.exe";
  {
    // The block closes the script before the start, because Linux refuses to execute a file still
    // open for writing.
    std::ofstream(program) << "#!/bin/sh\nprintf '%s|' \"$0\" \"$@\" > '" << fifo.string() << "'\n";
  }
  // The script blocks on the pipe until someone reads it, so a start that waited for its end would
  // never return.
  ASSERT_TRUE(start_installer(program, {"/S"}));
  // Opening the pipe waits for the program to write to it.
  std::ifstream said(fifo);
  std::string line;
  std::getline(said, line);
  EXPECT_EQ(line, program.string() + "|/S|");
}

}  // namespace
}  // namespace pelvorn::platform
