/*
 * Checks the entry that starts the program with the system and the user's choice kept beside it in
 * the meta table. reconcile_autostart brings the entry in line with the stored choice,
 * refresh_run_entry mends or removes an entry that points to the wrong program, and get_enabled
 * and set_enabled read and change the choice. A development build must never be written as the
 * entry, so the first tests cover how one is recognised. The fixture holds a fake entry, an
 * executable path that tests can change, a temporary store and the printed lines.
 */
#include "autostart/autostart.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "core/text.hpp"
#include "fakes/fake_autostart.hpp"
#include "platform/paths.hpp"
#include "storage/raw_access.hpp"
#include "storage/sqlite.hpp"
#include "support/temp_dir.hpp"

namespace pelvorn::autostart {
namespace {

// The log lines name the entry and the system the program runs on.
#ifdef _WIN32
constexpr const char* kRemovedLine = "Pelvorn: removed the development-build autostart entry from HKCU Run";
constexpr const char* kRefreshedLine = "Pelvorn: refreshed HKCU Run path to current install";
constexpr const char* kReconciledLine = "Pelvorn: HKCU Run reconciled (start with Windows \u2192 --tray)";
#else
constexpr const char* kRemovedLine = "Pelvorn: removed the development-build autostart entry from XDG autostart";
constexpr const char* kRefreshedLine = "Pelvorn: refreshed XDG autostart path to current install";
constexpr const char* kReconciledLine = "Pelvorn: XDG autostart reconciled (start with Linux \u2192 --tray)";
#endif

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using pelvorn::testing::FakeAutostartEntry;
using pelvorn::testing::TempDir;

// A path matches when a folder named target is followed directly by one named debug or release,
// with either kind of slash. Whole names are needed: "releases" and "target-release" do not count.
// A quoted command with arguments works as well as a bare path.
TEST(DevelopmentBuildTest, RecognisesTheBuildFoldersInAnyLetterCase) {
  struct Case {
    const char* path;
    bool dev;
  } cases[] = {
      {"C:\\src\\pelvorn\\target\\debug\\pelvorn.exe", true},
      {"C:\\SRC\\Pelvorn\\TARGET\\Release\\pelvorn.exe", true},
      {"/home/u/pelvorn/target/release/pelvorn", true},
      {"/home/u/pelvorn/Target/Debug/pelvorn", true},
      {"\"C:\\x\\target\\release\\pelvorn.exe\" --tray", true},
      {"C:\\Program Files\\Pelvorn\\pelvorn.exe", false},
      {"C:\\target\\pelvorn.exe", false},
      {"/opt/target/releases/pelvorn", false},
      {"/opt/target-release/pelvorn", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_dev_build_path(c.path), c.dev) << c.path;
}

TEST(DevelopmentBuildTest, AnExecutableBelowACMakeCacheIsInABuildTree) {
  // Only folders and the cache file are created, not the executables, because the check looks for
  // a cache in the folders above a path. build/tests/app has none of its own and is recognised
  // through build.
  TempDir dir;
  std::filesystem::create_directories(dir / "build" / "tests" / "app");
  std::filesystem::create_directories(dir / "install");
  std::ofstream(dir / "build" / "CMakeCache.txt") << "# cache\n";

  EXPECT_TRUE(in_cmake_build_tree(dir / "build" / "pelvorn"));
  EXPECT_TRUE(in_cmake_build_tree(dir / "build" / "tests" / "app" / "app_tests"));
  EXPECT_FALSE(in_cmake_build_tree(dir / "install" / "pelvorn"));
  EXPECT_FALSE(in_cmake_build_tree(dir / "pelvorn"));  // the cache is below, not above
  // Either sign is enough. The second path lies below install, where there is no cache, and counts
  // because of its target/debug folders alone, which do not exist on disk.
  EXPECT_TRUE(is_development_build(dir / "build" / "pelvorn"));
  EXPECT_TRUE(is_development_build(dir / "install" / "target" / "debug" / "pelvorn"));
  EXPECT_FALSE(is_development_build(dir / "install" / "pelvorn"));
}

// Two commands count as the same when their normalized forms match. In the third row the quotes
// go, the slashes turn into backslashes, the two wide blanks become one space and the capitals are
// folded, which leaves \opt\pelvorn\pelvorn --tray.
TEST(NormalizeRunCommandTest, DropsQuotesFoldsSlashesBlanksAndCase) {
  struct Case {
    const char* command;
    const char* normalized;
  } cases[] = {
      {"\"C:\\Program Files\\Pelvorn\\pelvorn.exe\" --tray", "c:\\program files\\pelvorn\\pelvorn.exe --tray"},
      {"  C:/Program   Files/Pelvorn/PELVORN.EXE\t--tray  ", "c:\\program files\\pelvorn\\pelvorn.exe --tray"},
      {"\"/opt/Pelvorn/pelvorn\"\u3000\u00a0--TRAY", "\\opt\\pelvorn\\pelvorn --tray"},
      {"a\" \"b", "a b"},
      {"", ""},
      {" \" \" ", ""},
      // Only ASCII letters are lower-cased; other text is kept as it is.
      {"\"C:\\\u00c4pps\\p.exe\"", "c:\\\u00c4pps\\p.exe"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_run_command(c.command), c.normalized) << c.command;
}

// An installed executable, a development build of each kind, the entry in
// memory and a store in a temporary folder.
class AutostartTest : public ::testing::Test {
 protected:
  // Creates the plain install folder and a build folder with a cache file. The marked build gets
  // no folder, since its path text alone gives it away.
  AutostartTest() {
    std::filesystem::create_directories(dir / "install");
    std::filesystem::create_directories(dir / "build" / "bin");
    std::ofstream(dir / "build" / "CMakeCache.txt") << "# cache\n";
    store = std::move(*storage::open_database(dir / "pelvorn.db"));
  }

  // The callbacks read exe and exe_error at each call, so a test may change them after this
  // returns. The object refers to the fixture and must not outlive it.
  Autostart make() {
    return Autostart(
        entry, [this]() -> std::expected<std::filesystem::path, std::string> {
          if (exe_error) return std::unexpected(*exe_error);
          return exe;
        },
        [this](std::string_view line) { printed.emplace_back(line); });
  }

  // The outer dereference expects the read to succeed; a key that is not stored comes back as
  // nullopt.
  std::optional<std::string> meta(std::string_view key) { return *storage::get_meta(*store, key); }
  void set_meta(std::string_view key, std::string_view value) { ASSERT_TRUE(storage::upsert_meta(*store, key, value)); }
  // With the table gone, both reading and storing the choice fail, which stands for a broken
  // store.
  void break_meta_table() {
    ASSERT_TRUE(pelvorn::storage::with_raw_connection(
        *store, [](storage::Connection& c) { return c.execute_batch("DROP TABLE meta"); }));
  }
  // The path is quoted because it may contain blanks, and without the quotes it could not be told
  // apart from the argument.
  static std::string command_for(const std::filesystem::path& p) { return "\"" + platform::path_text(p) + "\" --tray"; }

  TempDir dir;
  // Members are initialised in the order they are declared: these paths need dir before them, and
  // exe needs installed.
  std::filesystem::path installed = dir / "install" / "pelvorn.exe";
  std::filesystem::path cmake_build = dir / "build" / "bin" / "pelvorn.exe";
  std::filesystem::path marked_build = dir / "src" / "target" / "release" / "pelvorn.exe";
  std::filesystem::path exe = installed;
  std::optional<std::string> exe_error;
  // Shared with every Autostart made here, so the entry can still be checked after a temporary one
  // is gone.
  std::shared_ptr<FakeAutostartEntry> entry = std::make_shared<FakeAutostartEntry>();
  storage::StorageHandle store;
  std::vector<std::string> printed;
};

// With nothing stored the default is on: the entry is written and both keys are set.
TEST_F(AutostartTest, FirstStartWritesTheEntryAndStoresTheChoice) {
  ASSERT_TRUE(make().reconcile_autostart(*store));

  EXPECT_EQ(entry->value, command_for(installed));
  EXPECT_EQ(meta(kEnabledKey), "1");
  EXPECT_EQ(meta(kConfiguredKey), "1");
  EXPECT_THAT(printed, ElementsAre(kReconciledLine));
}

TEST_F(AutostartTest, AStoredZeroRemovesTheEntryAtEveryStart) {
  // The entry is put in place against a stored "0", so its removal shows that the stored choice
  // wins at start-up. This path prints nothing and does not set the configured key.
  set_meta(kEnabledKey, "0");
  entry->value = command_for(installed);  // put back by hand

  ASSERT_TRUE(make().reconcile_autostart(*store));

  EXPECT_FALSE(entry->value);
  EXPECT_THAT(printed, IsEmpty());
  EXPECT_EQ(meta(kEnabledKey), "0");
  EXPECT_EQ(meta(kConfiguredKey), std::nullopt);
}

TEST_F(AutostartTest, AnyOtherStoredValueCountsAsOn) {
  // Only the exact text "0" means off; "00" and "yes" both mean on, and the stored value is
  // rewritten as "1". The entry is cleared in each round so that the round before cannot satisfy
  // the check.
  for (const char* stored : {"1", "yes", "00", ""}) {
    entry->value.reset();
    set_meta(kEnabledKey, stored);
    ASSERT_TRUE(make().reconcile_autostart(*store));
    EXPECT_EQ(entry->value, command_for(installed)) << stored;
    EXPECT_EQ(meta(kEnabledKey), "1") << stored;
  }
}

TEST_F(AutostartTest, ADevelopmentBuildIsNeverWrittenAndTheOldEntryStays) {
  for (const auto& build : {cmake_build, marked_build}) {
    printed.clear();
    exe = build;
    entry->value = "\"D:\\elsewhere\\pelvorn.exe\" --tray";

    // The refusal is printed but the call still succeeds, so start-up goes on. Neither key is
    // stored, which leaves the next start of an installed program free to act as a first start.
    ASSERT_TRUE(make().reconcile_autostart(*store));

    EXPECT_EQ(entry->value, "\"D:\\elsewhere\\pelvorn.exe\" --tray") << build;
    EXPECT_THAT(printed, ElementsAre("Pelvorn: autostart reconcile failed (" + std::string(kDevelopmentBuildRefusal) +
                                     ")"));
    EXPECT_EQ(meta(kEnabledKey), std::nullopt);
    EXPECT_EQ(meta(kConfiguredKey), std::nullopt);
  }
}

TEST_F(AutostartTest, EntryFailuresArePrintedAndStartUpGoesOn) {
  // The choice is stored only once the entry has been written, so a failed write leaves the key
  // unset and the next start tries again.
  entry->fail["write"] = "registry open failed: Access is denied. (0x00000005)";
  ASSERT_TRUE(make().reconcile_autostart(*store));
  EXPECT_THAT(printed, ElementsAre("Pelvorn: autostart reconcile failed (registry open failed: Access is denied. "
                                   "(0x00000005))"));
  EXPECT_EQ(meta(kEnabledKey), std::nullopt);

  // The write failure is still set up, yet the path error is the one printed: the path is looked
  // up before anything is written.
  exe_error = "GetModuleFileNameW: gone";
  printed.clear();
  ASSERT_TRUE(make().reconcile_autostart(*store));
  EXPECT_THAT(printed, ElementsAre("Pelvorn: autostart reconcile failed (GetModuleFileNameW: gone)"));
}

TEST_F(AutostartTest, StoreFailuresEndTheReconcileAndTheCommands) {
  break_meta_table();
  auto a = make();

  // Unlike a failure of the entry, a failure of the store is returned to the caller and not just
  // printed.
  auto r = a.reconcile_autostart(*store);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), ::testing::StartsWith("sqlite error: "));
  EXPECT_FALSE(entry->value);  // nothing done without knowing the choice

  EXPECT_FALSE(a.get_enabled(*store));
  auto set = a.set_enabled(*store, true);
  ASSERT_FALSE(set);
  EXPECT_THAT(set.error(), ::testing::StartsWith("sqlite error: "));
}

// The entries a refresh may find or leave, named so a table can hold them.
enum class Stored { None, Installed, InstalledOtherForm, OtherInstall, MarkedBuild, BuildTree };
enum class Running { Installed, MarkedBuild, BuildTree };


// One row of the refresh table: the entry found, the program running, the entry expected
// afterwards and the line printed. Where the entry before and after is the same, the test also
// requires that no write took place.
struct RefreshCase {
  const char* name;
  Stored stored;
  Running running;
  Stored after;
  const char* printed;  // the one line printed, or none
};

class RefreshTest : public AutostartTest, public ::testing::WithParamInterface<RefreshCase> {
 protected:
  std::optional<std::string> text_of(Stored s) const {
    switch (s) {
      case Stored::None: return std::nullopt;
      case Stored::Installed: return command_for(installed);
      case Stored::InstalledOtherForm: {
        // Capitals, forward slashes, no quotes, extra blanks: the same command.
        std::string path = text::ascii_upper(platform::path_text(installed));
        // A path that already has forward slashes passes through unchanged, so the same helper
        // serves both systems.
        for (char& c : path) {
          if (c == '\\') c = '/';
        }
        return "   " + path + "  \t --TRAY ";
      }
      case Stored::OtherInstall: return "\"D:\\Old Place\\pelvorn.exe\" --tray";
      // Fixed text and no real path, because this kind of build is recognised by its folder names.
      // The build tree below needs the real temporary path, since its cache file has to be found
      // on disk.
      case Stored::MarkedBuild: return "\"C:\\src\\p\\TARGET\\Release\\pelvorn.exe\" --tray";
      case Stored::BuildTree: return command_for(cmake_build);
    }
    // Every listed value returns above, so this line is reached only by a value outside the enum.
    return std::nullopt;
  }
  std::filesystem::path path_of(Running r) const {
    switch (r) {
      case Running::Installed: return installed;
      case Running::MarkedBuild: return marked_build;
      case Running::BuildTree: return cmake_build;
    }
    return installed;
  }
};

// A refresh never creates an entry: none stays none. An entry for a development build is removed
// whichever program runs, and any other entry is rewritten only by an installed program whose
// normalized command differs from it.
const RefreshCase kRefreshCases[] = {
    {"NoEntry", Stored::None, Running::Installed, Stored::None, nullptr},
    {"Current", Stored::Installed, Running::Installed, Stored::Installed, nullptr},
    {"SameInOtherForm", Stored::InstalledOtherForm, Running::Installed, Stored::InstalledOtherForm, nullptr},
    {"StaleInstall", Stored::OtherInstall, Running::Installed, Stored::Installed, kRefreshedLine},
    {"MarkedBuildEntry", Stored::MarkedBuild, Running::Installed, Stored::None, kRemovedLine},
    {"BuildTreeEntry", Stored::BuildTree, Running::Installed, Stored::None, kRemovedLine},
    // Removed even while the development build itself runs.
    {"BuildTreeEntryFromBuildTree", Stored::BuildTree, Running::BuildTree, Stored::None, kRemovedLine},
    {"RunningFromBuildTree", Stored::OtherInstall, Running::BuildTree, Stored::OtherInstall, nullptr},
    {"RunningFromMarkedBuild", Stored::OtherInstall, Running::MarkedBuild, Stored::OtherInstall, nullptr},
};

TEST_P(RefreshTest, KeepsTheEntryPointedAtTheInstalledProgram) {
  const auto& c = GetParam();
  entry->value = text_of(c.stored);
  exe = path_of(c.running);

  make().refresh_run_entry();

  EXPECT_EQ(entry->value, text_of(c.after));
  if (c.printed) {
    EXPECT_THAT(printed, ElementsAre(c.printed));
  } else {
    EXPECT_THAT(printed, IsEmpty());
  }
  // Comparing values would not notice the same text being written again, so the list of operations
  // is checked too.
  if (c.stored == c.after) {
    EXPECT_THAT(entry->ops, ::testing::Not(::testing::Contains("write")));
  }
}

// GoogleTest builds test names from this text, so each row's name must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, RefreshTest, ::testing::ValuesIn(kRefreshCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AutostartTest, RefreshFailuresArePrintedOrSilent) {
  entry->value = "\"D:\\Old\\pelvorn.exe\" --tray";
  entry->fail["write"] = "registry set failed: no";
  make().refresh_run_entry();
  EXPECT_THAT(printed, ElementsAre("Pelvorn: could not refresh autostart path (registry set failed: no)"));

  printed.clear();
  entry->fail.clear();
  // Without its own path the program has nothing to compare with, so the refresh leaves the entry
  // alone and prints nothing.
  exe_error = "readlink /proc/self/exe: gone";
  make().refresh_run_entry();
  EXPECT_THAT(printed, IsEmpty());
  EXPECT_EQ(entry->value, "\"D:\\Old\\pelvorn.exe\" --tray");

  entry->ops.clear();
  exe_error.reset();
  // An entry that cannot be read is not overwritten, because its content is unknown.
  entry->fail["read"] = "registry open failed: no";
  make().refresh_run_entry();
  EXPECT_THAT(entry->ops, ::testing::Not(::testing::Contains("write")));
}

// The real entry decides the answer and the stored choice is corrected to match it. A missing
// entry turns a stored "1" into "0", but an absent choice stays absent. The configured key is set
// only when the stored choice has to be changed to on, as in the last two rows.
TEST_F(AutostartTest, GetEnabledFollowsTheEntryAndMendsTheStoredChoice) {
  struct Case {
    bool present;
    std::optional<std::string> stored;
    bool answer;
    std::optional<std::string> enabled_after;
    std::optional<std::string> configured_after;
  } cases[] = {
      {false, "1", false, "0", std::nullopt},  // removed by hand
      {false, std::nullopt, false, std::nullopt, std::nullopt},
      {false, "0", false, "0", std::nullopt},
      {true, "1", true, "1", std::nullopt},
      {true, std::nullopt, true, "1", "1"},
      {true, "0", true, "1", "1"},
  };
  for (const auto& c : cases) {
    // Clears what the row before stored, since all rows share one store and a leftover key would
    // hide a missing write.
    ASSERT_TRUE(pelvorn::storage::with_raw_connection(*store, [](storage::Connection& conn) {
      return conn.execute_batch("DELETE FROM meta WHERE key LIKE 'autostart_%'");
    }));
    if (c.stored) set_meta(kEnabledKey, *c.stored);
    entry->value = c.present ? std::optional<std::string>(command_for(installed)) : std::nullopt;

    auto answer = make().get_enabled(*store);

    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, c.answer);
    EXPECT_EQ(meta(kEnabledKey), c.enabled_after) << c.present << " " << c.stored.value_or("(none)");
    EXPECT_EQ(meta(kConfiguredKey), c.configured_after) << c.present << " " << c.stored.value_or("(none)");
  }
}

TEST_F(AutostartTest, SetEnabledChangesTheEntryThenStoresTheChoice) {
  auto a = make();

  // The result is the new state, so false here means switched off and not failed. Turning off
  // something that was never on still records the choice.
  ASSERT_EQ(a.set_enabled(*store, false), false);  // no entry yet: still fine
  EXPECT_EQ(meta(kEnabledKey), "0");
  EXPECT_EQ(meta(kConfiguredKey), "1");

  ASSERT_EQ(a.set_enabled(*store, true), true);
  EXPECT_EQ(entry->value, command_for(installed));
  EXPECT_EQ(meta(kEnabledKey), "1");

  ASSERT_EQ(a.set_enabled(*store, false), false);
  EXPECT_FALSE(entry->value);
  EXPECT_EQ(meta(kEnabledKey), "0");
}

TEST_F(AutostartTest, SetEnabledRejectsADevelopmentBuildAndStoresNothing) {
  exe = cmake_build;
  // The refusal comes back as an error here, where reconcile_autostart would only print it,
  // because the caller asked for the change.
  auto r = make().set_enabled(*store, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kDevelopmentBuildRefusal);
  EXPECT_FALSE(entry->value);
  EXPECT_EQ(meta(kEnabledKey), std::nullopt);

  // Turning off is not refused to a development build: the error is the one from the removal. As
  // with turning on, the choice is stored only after the entry has changed, so the key stays
  // unset.
  entry->fail["remove"] = "registry open failed: no";
  auto off = make().set_enabled(*store, false);
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error(), "registry open failed: no");
  EXPECT_EQ(meta(kEnabledKey), std::nullopt);
}

}  // namespace
}  // namespace pelvorn::autostart
