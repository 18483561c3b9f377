/*
 * Tests process lookups on hand-made tables, so no real process is needed. Listings are turned
 * into a table by id, from which one group of tests asks for the owner of an id and another
 * searches for a path by program name. The search also consults the disk, so the fixture creates
 * real files for the listings to point at, and it receives its table through a callback whose
 * calls are counted.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "process/process_lookup.hpp"
#include "support/temp_dir.hpp"

namespace pelvorn::process {
namespace {

TEST(ProcessInfoForPid, NamesOwnersWithFallbacks) {
  const ProcessTable table = make_process_table({
      {0, "Idle", std::nullopt},
      {4, "System", std::nullopt},
      {812, "svchost.exe", "C:\\Windows\\System32\\svchost.exe"},
  });
  struct Case {
    std::uint32_t pid;
    ProcessEntry expected;
  };
  // Id 0 gives "System" although the table says "Idle". An id missing from the table is named
  // after its number, so 77 becomes "pid:77" with no path.
  const Case cases[] = {
      {0, {"System", std::nullopt}},  // never the table's entry for 0
      {4, {"System", std::nullopt}},
      {812, {"svchost.exe", "C:\\Windows\\System32\\svchost.exe"}},
      {4294967295u, {"pid:4294967295", std::nullopt}},
      {77, {"pid:77", std::nullopt}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(process_info_for_pid(table, c.pid), c.expected) << "pid " << c.pid;
  }
}

TEST(MakeProcessTable, LaterEntryForAnIdReplacesTheEarlier) {
  const ProcessTable table = make_process_table({
      {10, "old.exe", "C:\\old.exe"},
      {11, "other.exe", std::nullopt},
      {10, "new.exe", std::nullopt},
  });
  ASSERT_EQ(table.size(), 2u);
  // The whole entry is replaced: the path of old.exe does not carry over to new.exe, which has
  // none.
  EXPECT_EQ(table.at(10), (ProcessEntry{"new.exe", std::nullopt}));
}

class FindProcessPath : public ::testing::Test {
 protected:
  FindProcessPath() {
    // Matches count only if their file exists. gone.exe is deliberately not created, so listings
    // that point to it must be skipped.
    for (const char* f : {"notepad.exe", "notepad", "chrome.exe", "chrome", "dup.exe"}) {
      std::ofstream(dir / f) << "x";
    }
  }
  std::string file(const char* name) const { return (dir / name).string(); }

  std::optional<std::string> find(std::string_view name, const ProcessTable& table) {
    // The table is handed over by a callback, as a snapshot would be, so the counter shows whether
    // and how often the search asked for one.
    return find_process_path(name, [&] {
      ++snapshots;
      return table;
    });
  }

  testing::TempDir dir;
  int snapshots = 0;
};

TEST_F(FindProcessPath, MatchesTrimmedNameWithoutRegardToCaseAndWithOptionalExe) {
  struct Case {
    const char* query;
    std::vector<platform::ProcessListing> running;
    std::optional<std::string> expected;
  };
  // A query without the extension matches a name with or without it, but "notepad.exe" matches
  // neither "notepad" nor "notepad.exe.exe". Spaces outside ASCII are trimmed as well. In the last
  // dup case, process 8 has a missing file and 9 has no path, so the search goes on to 10.
  const Case cases[] = {
      {"  Notepad \t", {{5, "NOTEPAD.EXE", file("notepad.exe")}}, file("notepad.exe")},
      {"notepad", {{5, "notepad", file("notepad")}}, file("notepad")},
      {"notepad.exe", {{5, "notepad.exe.exe", file("notepad.exe")}}, std::nullopt},
      {"notepad.exe", {{5, "notepad", file("notepad")}}, std::nullopt},
      {"Chrome.EXE", {{6, "chrome", file("chrome")}}, std::nullopt},
      {"Chrome.EXE", {{6, "chrome", file("chrome")}, {7, "Chrome.exe", file("chrome.exe")}}, file("chrome.exe")},
      {"chrome", {{6, "Chrome.Exe", file("chrome.exe")}}, file("chrome.exe")},
      {"\xC2\xA0notepad\xE2\x80\x83", {{5, "notepad.exe", file("notepad.exe")}}, file("notepad.exe")},
      // A match without a path, or whose file is gone, is passed over.
      {"dup", {{8, "dup.exe", std::nullopt}}, std::nullopt},
      {"dup", {{8, "dup.exe", file("gone.exe")}}, std::nullopt},
      {"dup", {{8, "dup.exe", file("gone.exe")}, {9, "dup.exe", std::nullopt}, {10, "dup.exe", file("dup.exe")}},
       file("dup.exe")},
      {"nothing", {{5, "notepad.exe", file("notepad.exe")}}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find(c.query, make_process_table(c.running)), c.expected) << "query '" << c.query << "'";
  }
}

TEST_F(FindProcessPath, BlankNameTakesNoSnapshot) {
  const ProcessTable table = make_process_table({{5, "notepad.exe", file("notepad.exe")}});
  for (const char* blank : {"", "   ", "\t\n", "\xE3\x80\x80"}) {
    EXPECT_EQ(find(blank, table), std::nullopt);
  }
  EXPECT_EQ(snapshots, 0);
  // The same table does hold a match, which shows that the blank names failed for being blank;
  // this search takes exactly one snapshot.
  EXPECT_TRUE(find("notepad", table).has_value());
  EXPECT_EQ(snapshots, 1);
}

}  // namespace
}  // namespace pelvorn::process
