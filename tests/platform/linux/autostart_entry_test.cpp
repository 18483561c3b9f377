/*
 * Drives the autostart entry against real desktop files in a temporary folder, with the
 * environment variables that decide their place pointed there. Fixture tests share one flow:
 * write, read or remove through the entry object, then look at the file itself where its exact
 * text matters, or place a handmade file where only reading is tested. The last test needs no file
 * and covers how the program path is taken out of a command.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/autostart.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace pelvorn::platform {
namespace {

using ::testing::HasSubstr;
using pelvorn::testing::ScopedEnv;
using pelvorn::testing::TempDir;

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class DesktopAutostartTest : public ::testing::Test {
 protected:
  DesktopAutostartTest() {
    env.set("HOME", (dir / "home").string());
    env.set("XDG_CONFIG_HOME", (dir / "config").string());
    env.set("XDG_DATA_HOME", (dir / "data").string());
  }
  std::filesystem::path entry_file() const { return dir / "config" / "autostart" / "pelvorn.desktop"; }
  void place(const std::string& content) {
    std::filesystem::create_directories(entry_file().parent_path());
    std::ofstream(entry_file()) << content;
  }

  // Members are built in this order, before the constructor body runs, so the entry exists before
  // the variables are set. The tests therefore rely on the entry looking up its folder at each
  // call, not when it is made.
  TempDir dir;
  ScopedEnv env;
  std::unique_ptr<AutostartEntry> entry = make_autostart_entry();
};

TEST_F(DesktopAutostartTest, WritesReadsBackAndRemovesTheEntry) {
  ASSERT_EQ(entry->read(), std::unexpected(std::string(kAutostartNotSet)));
  ASSERT_TRUE(entry->remove());  // nothing there: still fine

  const std::string command = autostart_command("/opt/Pelvorn/pelvorn");
  EXPECT_EQ(command, "\"/opt/Pelvorn/pelvorn\" --tray");
  ASSERT_TRUE(entry->write(command));

  const std::string file = slurp(entry_file());
  EXPECT_THAT(file, ::testing::StartsWith("[Desktop Entry]\n"));
  EXPECT_THAT(file, HasSubstr("\nType=Application\n"));
  EXPECT_THAT(file, HasSubstr("\nExec=\"/opt/Pelvorn/pelvorn\" --tray\n"));
  EXPECT_EQ(entry->read(), command);

  ASSERT_TRUE(entry->write(autostart_command("/usr/bin/pelvorn")));
  EXPECT_EQ(entry->read(), "\"/usr/bin/pelvorn\" --tray");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(entry_file().parent_path()), {}), 1)
      << "no temporary file is left behind";

  ASSERT_TRUE(entry->remove());
  EXPECT_FALSE(std::filesystem::exists(entry_file()));
  EXPECT_EQ(entry->read(), std::unexpected(std::string(kAutostartNotSet)));
}

TEST_F(DesktopAutostartTest, APathWithSpecialCharactersSurvivesBothEscapes) {
  const std::filesystem::path exe = "/home/u/My \"Apps\"/$HOME 100%/back\\slash/`p`";
  const std::string command = autostart_command(exe);
  ASSERT_TRUE(entry->write(command));

  // Two layers add up here. The command puts a backslash before quote, dollar, backtick and
  // backslash and doubles the percent sign; the file then doubles each backslash. One backslash in
  // the path is two in the command and four in the file.
  EXPECT_THAT(slurp(entry_file()),
              HasSubstr("\nExec=\"/home/u/My \\\\\"Apps\\\\\"/\\\\$HOME 100%%/back\\\\\\\\slash/\\\\`p\\\\`\" --tray\n"));
  // Reading undoes only the file's layer and gives the command back; autostart_program then undoes
  // the quoting and the doubled percent sign.
  auto read = entry->read();
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, command);
  EXPECT_EQ(autostart_program(*read), exe);
}

TEST_F(DesktopAutostartTest, ReadsAnEntryWrittenByHandAndHonoursTheSessionSwitches) {
  // Spaces around the equals sign are dropped, and the Exec of the second group must not replace
  // the one in [Desktop Entry].
  place("# by hand\n[Desktop Entry]\nName = Pelvorn\nExec = /opt/p/pelvorn --tray\n\n[Desktop Action x]\nExec=other\n");
  EXPECT_EQ(entry->read(), "/opt/p/pelvorn --tray");
  EXPECT_EQ(autostart_program(*entry->read()), std::filesystem::path("/opt/p/pelvorn"));

  // Either switch makes the entry count as not set, although its Exec line is valid.
  for (const char* off : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
    place(std::string("[Desktop Entry]\nExec=/opt/p/pelvorn --tray\n") + off + "\n");
    EXPECT_EQ(entry->read(), std::unexpected(std::string(kAutostartNotSet))) << off;
  }
  place("[Desktop Entry]\nName=Pelvorn\n");
  EXPECT_EQ(entry->read(), std::unexpected(std::string(kAutostartNotSet)));
}

TEST_F(DesktopAutostartTest, FallsBackToTheHomeConfigFolder) {
  // With no value or a relative one the folder falls back to .config under HOME. Removing the
  // entry in each round keeps the second from passing on the first one's file.
  for (std::optional<std::string> xdg : {std::optional<std::string>(), std::optional<std::string>("relative/cfg")}) {
    env.set("XDG_CONFIG_HOME", xdg);
    ASSERT_TRUE(entry->write(autostart_command("/opt/p/pelvorn")));
    EXPECT_TRUE(std::filesystem::exists(dir / "home" / ".config" / "autostart" / "pelvorn.desktop"));
    ASSERT_TRUE(entry->remove());
  }
}

TEST_F(DesktopAutostartTest, AnUnwritableFolderIsAnError) {
  std::filesystem::create_directories(dir / "config");
  // A plain file in the folder's place blocks the write even for root, whom permission bits would
  // not stop.
  std::ofstream(dir / "config" / "autostart") << "a file where the folder should be";
  auto r = entry->write(autostart_command("/opt/p/pelvorn"));
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), ::testing::StartsWith("autostart write failed: "));
}

TEST(AutostartProgramTest, TakesTheFirstWord) {
  EXPECT_EQ(autostart_program("  /opt/p/pelvorn --tray"), std::filesystem::path("/opt/p/pelvorn"));
  EXPECT_EQ(autostart_program("\"/opt/my p/pelvorn\" --tray"), std::filesystem::path("/opt/my p/pelvorn"));
  EXPECT_EQ(autostart_program("/opt/100%%/p"), std::filesystem::path("/opt/100%/p"));
  EXPECT_EQ(autostart_program("   "), std::nullopt);
  EXPECT_EQ(autostart_program("\"\" --tray"), std::nullopt);
}

}  // namespace
}  // namespace pelvorn::platform
