/*
 * Checks the size, modification time in Unix milliseconds and kind read for a path, and that a
 * missing or empty path gives no result.
 */
#include "platform/file_metadata.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "support/path_text.hpp"
#include "support/temp_dir.hpp"

namespace pelvorn::platform {
namespace {

namespace fs = std::filesystem;

TEST(FileMetadata, SizeTimeAndKind) {
  testing::TempDir dir;
  const fs::path file = dir / "tool.exe";
  // The temporary stream closes at the end of this statement; a write still pending would later
  // replace the time set below.
  std::ofstream(file, std::ios::binary) << "0123456789";
  // 2024-05-06 07:08:09 UTC; whole seconds, since the mingw runtime sets
  // file times only to the second.
  const auto when = std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(1'714'979'289'000));
  fs::last_write_time(file, std::chrono::file_clock::from_sys(when));

  const auto m = file_metadata(testing::utf8_path(file));
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->is_regular_file);
  EXPECT_EQ(m->size, 10);
  EXPECT_EQ(m->modified_ms, 1'714'979'289'000);

  // A directory is a successful read told apart by the flag, so callers must test is_regular_file.
  const auto d = file_metadata(testing::utf8_path(dir.path()));
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->is_regular_file);

  EXPECT_FALSE(file_metadata(testing::utf8_path(dir / "missing.exe")));
  EXPECT_FALSE(file_metadata(""));
}

}  // namespace
}  // namespace pelvorn::platform
