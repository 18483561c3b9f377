#include "platform/file_identity.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/path_text.hpp"
#include "support/temp_dir.hpp"

namespace pelvorn::platform {
namespace {

namespace fs = std::filesystem;

// A file keeps its identity through a rename and a change of size, and an
// open file is read as well.
TEST(FileIdentity, SameFileThroughARenameAndAChangeOfSize) {
  testing::TempDir dir;
  const fs::path store = dir / "store.db";
  std::ofstream(store, std::ios::binary) << "0123456789";
  const auto first = file_identity(testing::utf8_path(store));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size, 10);

  std::ofstream open_for_writing(store, std::ios::binary | std::ios::app);
  open_for_writing << "abc";
  open_for_writing.flush();
  const auto grown = file_identity(testing::utf8_path(store));
  ASSERT_TRUE(grown);
  EXPECT_TRUE(grown->same_file(*first));
  EXPECT_EQ(grown->size, 13);
  open_for_writing.close();

  fs::rename(store, dir / "moved.db");
  const auto moved = file_identity(testing::utf8_path(dir / "moved.db"));
  ASSERT_TRUE(moved);
  EXPECT_TRUE(moved->same_file(*first));
  EXPECT_FALSE(file_identity(testing::utf8_path(store))) << "nothing at the path";
}

}  // namespace
}  // namespace pelvorn::platform
