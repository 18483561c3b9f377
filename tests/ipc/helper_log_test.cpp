#include "ipc/helper_log.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "support/temp_dir.hpp"

namespace pelvorn::ipc {
namespace {

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(HelperLog, LineIsSecondsInBracketsThenTheMessage) {
  EXPECT_EQ(helper_log_line(0, "x"), "[0] x\n");
  EXPECT_EQ(helper_log_line(1765871234, "Sync: ok"), "[1765871234] Sync: ok\n");
}

TEST(HelperLog, AppendsLinesCreatingTheFile) {
  testing::TempDir dir;
  const auto file = dir / kHelperLogName;
  append_helper_log(file, "listening on pipe pid=7");
  append_helper_log(file, "Sync: done");
  const std::string text = slurp(file);
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\[\d+\] listening on pipe pid=7\n\[\d+\] Sync: done\n)"))) << text;
}

TEST(HelperLog, FailureIsSilent) {
  testing::TempDir dir;
  append_helper_log(dir / "missing folder" / kHelperLogName, "lost");
  EXPECT_FALSE(std::filesystem::exists(dir / "missing folder"));
}

#ifndef _WIN32
TEST(HelperLog, NeverWritesThroughALinkAndCreatesTheFileOwnerWritableOnly) {
  testing::TempDir dir;
  const auto target = dir / "target";
  { std::ofstream(target) << "keep"; }
  std::filesystem::create_symlink(target, dir / kHelperLogName);
  append_helper_log(dir / kHelperLogName, "x");
  EXPECT_EQ(slurp(target), "keep");

  const auto fresh = dir / "fresh.log";
  append_helper_log(fresh, "x");
  using P = std::filesystem::perms;
  EXPECT_EQ(std::filesystem::status(fresh).permissions() & (P::group_write | P::others_write), P::none);
}
#endif

}  // namespace
}  // namespace pelvorn::ipc
