/*
 * Checks that identity belongs to the file and not to its path.
 */
#include "platform/file_identity.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/path_text.hpp"
#include "support/temp_dir.hpp"

namespace pelvorn::platform {
namespace {

namespace fs = std::filesystem;

// Another file moved over the path is another file, with its own size.
TEST(FileIdentityLinux, AnotherFileMovedOverThePathIsAnother) {
  testing::TempDir dir;
  const fs::path store = dir / "store.db";
  std::ofstream(store, std::ios::binary) << "0123456789";
  const auto first = file_identity(testing::utf8_path(store));
  ASSERT_TRUE(first);
  // The first file is moved aside rather than deleted, so it still exists when the second is made.
  // A deleted file's inode number could be given to the new one, and the two might then look the
  // same.
  fs::rename(store, dir / "moved.db");

  std::ofstream(dir / "other.db", std::ios::binary) << "x";
  fs::rename(dir / "other.db", store);
  const auto other = file_identity(testing::utf8_path(store));
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->same_file(*first));
  EXPECT_EQ(other->size, 1);
}

}  // namespace
}  // namespace pelvorn::platform
