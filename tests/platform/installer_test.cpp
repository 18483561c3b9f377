/*
 * Checks that preparing a folder also creates its missing parents and may be repeated on the same
 * path, and that starting a program that does not exist comes back as an error with text.
 */
#include "platform/installer.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace pelvorn::platform {
namespace {

TEST(Installer, FolderIsMadeWithItsParentsAndAMissingProgramIsAnError) {
  pelvorn::testing::TempDir dir;
  const auto folder = dir / "a" / "PelvornUpdate";
  ASSERT_TRUE(prepare_private_folder(folder));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_TRUE(prepare_private_folder(folder)) << "an existing folder is fine";

  auto started = start_installer(folder / "missing-setup.exe", {"/S"});
  ASSERT_FALSE(started);
  EXPECT_FALSE(started.error().empty());
}

}  // namespace
}  // namespace pelvorn::platform
