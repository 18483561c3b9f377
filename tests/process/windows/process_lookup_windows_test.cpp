#include <gtest/gtest.h>

#include <windows.h>

#include "core/text.hpp"
#include "process/process_lookup.hpp"

namespace pelvorn::process {
namespace {

std::string own_exe() {
  wchar_t buf[1024];
  const DWORD n = GetModuleFileNameW(nullptr, buf, 1024);
  return text::utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(buf), n));
}

TEST(SnapshotProcessesWindows, ListsThisProcessWithItsImageNameAndPath) {
  const ProcessTable table = snapshot_processes();
  const auto it = table.find(GetCurrentProcessId());
  ASSERT_NE(it, table.end());
  const std::string exe = own_exe();
  const std::string file = exe.substr(exe.find_last_of("\\/") + 1);
  EXPECT_TRUE(text::iequals_ascii(it->second.name, file)) << it->second.name;
  ASSERT_TRUE(it->second.path.has_value());
  EXPECT_TRUE(text::iequals_ascii(*it->second.path, exe)) << *it->second.path;

  // Found by its name without the extension as well.
  const std::string stem = file.substr(0, file.size() - 4);
  const auto found = find_process_path(stem);
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(text::ends_with_ascii_nocase(*found, file)) << *found;
}

// Asked for by id: the running ones among them, each once, with what the
// whole table holds for them; an id that runs no process is left out.
TEST(SnapshotProcessesWindows, ByIdGivesTheRunningOnesAsTheWholeTableDoes) {
  const DWORD self = GetCurrentProcessId();
  const DWORD none = 0xFFFFFFF0u;  // ids are multiples of 4 below this
  const std::uint32_t pids[] = {none, self, self};
  const ProcessTable table = snapshot_processes(pids);
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table.at(self), snapshot_processes().at(self));
  EXPECT_TRUE(snapshot_processes(std::span<const std::uint32_t>{}).empty());
}

}  // namespace
}  // namespace pelvorn::process
