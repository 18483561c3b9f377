/*
 * Checks what a helper log line looks like and which files the log may be written to.
 * helper_log_line() formats the text, append_helper_log() adds a line and keeps failures to
 * itself, and platform::append_to_file() below it reports them and applies the size limit. The
 * cases for links, owners and permissions need POSIX, and two of them do their main work only as
 * root.
 */
#include "ipc/helper_log.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "platform/log_file.hpp"
#include "support/temp_dir.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace pelvorn::ipc {
namespace {

// Binary mode keeps line ends as they are on disk. A file that cannot be opened reads as an empty
// string.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(HelperLog, LineIsSecondsInBracketsThenTheMessageMadeVisible) {
  // A line break inside a message becomes a backslash and an n, so a name cannot start a log line
  // of its own. Some literals are split in two because a hex escape swallows the hex digits after
  // it: \xAE followed directly by exe would take the e as well.
  const std::pair<std::string, std::string> cases[] = {
      {"x", "[0] x\n"},
      {"Sync: ok", "[0] Sync: ok\n"},
      {"name\n[1] forged", "[0] name\\n[1] forged\n"},
      {std::string("a\rb\x1B[2Jc\x7F", 9), "[0] a\\rb\\x1b[2Jc\\x7f\n"},
      {"C:\\x64\\tool", "[0] C:\\x64\\tool\n"},
      {"caf\xC3\xA9", "[0] caf\xC3\xA9\n"},
      // a name that would turn the rest of the line round, hide a character
      // or is no UTF-8 at all
      {"sync: \xE2\x80\xAE" "exe.tsohcvs out=block", "[0] sync: U+202Eexe.tsohcvs out=block\n"},
      {"sv\xE2\x80\x8B" "chost \xC2\x9B" "31m \xFF", "[0] svU+200Bchost U+009B31m \\xff\n"},
      // a message made visible before is written as it is
      {"Sync: ev\\nil \\x1b[31m U+202E", "[0] Sync: ev\\nil \\x1b[31m U+202E\n"},
  };
  for (const auto& [message, line] : cases) EXPECT_EQ(helper_log_line(0, message), line);
  EXPECT_EQ(helper_log_line(1765871234, "Sync: ok"), "[1765871234] Sync: ok\n");
}

TEST(HelperLog, AFullLogIsEmptiedBeforeTheNextLine) {
  testing::TempDir dir;
  const auto file = dir / kHelperLogName;
  { std::ofstream(file) << std::string(64, 'o'); }
  ASSERT_TRUE(platform::append_to_file(file, "short\n", 100));
  EXPECT_EQ(slurp(file), std::string(64, 'o') + "short\n");
  // The file now holds 64 + 6 = 70 bytes, over the limit of 64, so the old text goes and only the
  // new line is left. Under the limit of 100 above, it was kept.
  ASSERT_TRUE(platform::append_to_file(file, "next\n", 64));
  EXPECT_EQ(slurp(file), "next\n");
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
  // Only the write bits of group and others are judged; whether they may read the file is left
  // open.
  EXPECT_EQ(std::filesystem::status(fresh).permissions() & (P::group_write | P::others_write), P::none);
}

TEST(HelperLog, RefusesALogFileAnotherAccountOwns) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another account";
  testing::TempDir dir;
  const auto planted = dir / kHelperLogName;
  { std::ofstream(planted) << "planted\n"; }
  ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(platform::append_to_file(planted, "secret\n", kMaxHelperLogBytes));
  EXPECT_EQ(slurp(planted), "planted\n");
}

TEST(HelperLog, RootWritesToItsOwnFolderAndUsersToTheirTemporaryFolder) {
  const auto path = helper_log_path();
  EXPECT_EQ(path.filename(), kHelperLogName);
  if (::geteuid() != 0) {
    EXPECT_EQ(path.parent_path(), std::filesystem::temp_directory_path().lexically_normal());
    return;
  }
  EXPECT_EQ(path.parent_path(), "/var/log/pelvorn");
  struct stat st{};
  // The folder must exist once helper_log_path() has returned. The mask 077 covers read, write and
  // search for group and others: 0700 passes, 0750 leaves 050 and fails.
  ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u) << "closed to every other account";
}
#endif

}  // namespace
}  // namespace pelvorn::ipc
