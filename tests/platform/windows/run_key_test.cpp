/*
 * Exercises the autostart entry against the real registry of the current user. The fixture creates
 * a key for each test and builds an entry on it; tests then write through the entry and inspect
 * the stored bytes directly, or plant raw bytes and read them through the entry. Further tests
 * cover the program's own Run value and how a program path is taken out of a command line.
 */
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "platform/autostart.hpp"
#include "platform/windows/run_key.hpp"

namespace pelvorn::platform::windows {
namespace {

using ::testing::StartsWith;

// A key of its own per test, so tests can run side by side in one prefix.
class RunKeyTest : public ::testing::Test {
 protected:
  // The key has to exist before the entry is used, because the entry reports an open error for a
  // missing key instead of creating it. EXPECT is used since ASSERT can't return from a
  // constructor.
  RunKeyTest() {
    key_path = L"Software\\PelvornTests\\Run-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
               std::to_wstring(std::random_device{}());
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key_path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    entry = make_run_key_entry(key_path, L"Pelvorn");
  }
  ~RunKeyTest() override { RegDeleteTreeW(HKEY_CURRENT_USER, key_path.c_str()); }

  // The value's type and raw bytes as the registry holds them.
  std::pair<DWORD, std::wstring> raw(const wchar_t* path, const wchar_t* name) {
    DWORD type = 0;
    DWORD bytes = 0;
    // The first call has no buffer and only asks for the size in bytes; the second fetches the
    // data. RRF_NOEXPAND keeps environment references as stored, so a REG_EXPAND_SZ value is seen
    // unchanged.
    if (RegGetValueW(HKEY_CURRENT_USER, path, name, RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr, &bytes) !=
        ERROR_SUCCESS) {
      return {REG_NONE, L""};
    }
    // The size is in bytes and the string counts wide characters. The terminating NUL stays part
    // of the returned string, so expected values must include it.
    std::wstring data(bytes / sizeof(wchar_t), L'\0');
    RegGetValueW(HKEY_CURRENT_USER, path, name, RRF_RT_ANY | RRF_NOEXPAND, &type, data.data(), &bytes);
    return {type, data};
  }
  // Stores bytes exactly as given, so a test can plant types and contents that the entry's own
  // write would not produce. The caller's byte count must include the terminator.
  void set_raw(DWORD type, const void* data, DWORD bytes) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key_path.c_str(), L"Pelvorn", type, data, bytes), ERROR_SUCCESS);
  }

  std::wstring key_path;
  std::unique_ptr<AutostartEntry> entry;
};

TEST_F(RunKeyTest, WritesAStringValueReadsItBackAndDeletesIt) {
  EXPECT_EQ(entry->read(), std::unexpected(std::string(kAutostartNotSet)));
  EXPECT_TRUE(entry->remove());  // a missing value is no error

  const std::string command = "\"C:\\Program Files\\Pelvorn \u00e9\\pelvorn.exe\" --tray";
  ASSERT_TRUE(entry->write(command));
  auto [type, data] = raw(key_path.c_str(), L"Pelvorn");
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  // The appended NUL checks that the terminator itself was stored, not just the text.
  EXPECT_EQ(data, std::wstring(L"\"C:\\Program Files\\Pelvorn \u00e9\\pelvorn.exe\" --tray") + L'\0');
  EXPECT_EQ(entry->read(), command);

  ASSERT_TRUE(entry->remove());
  EXPECT_EQ(entry->read(), std::unexpected(std::string(kAutostartNotSet)));
}

TEST_F(RunKeyTest, ReadsAnyTypeUnexpandedAndTreatsAnOverlongValueAsAbsent) {
  const wchar_t expand[] = L"%SystemRoot%\\p.exe";
  set_raw(REG_EXPAND_SZ, expand, sizeof expand);
  EXPECT_EQ(entry->read(), "%SystemRoot%\\p.exe");

  // 1,023 characters and the NUL fit the buffer; one more does not.
  std::wstring longest(1023, L'a');
  // 1,023 characters plus the NUL are 1,024 units, or 2,048 bytes; the longer value below takes
  // 2,050 and is reported as not set rather than cut short.
  set_raw(REG_SZ, longest.c_str(), static_cast<DWORD>((longest.size() + 1) * sizeof(wchar_t)));
  EXPECT_EQ(entry->read(), std::string(1023, 'a'));
  longest += L'a';
  set_raw(REG_SZ, longest.c_str(), static_cast<DWORD>((longest.size() + 1) * sizeof(wchar_t)));
  EXPECT_EQ(entry->read(), std::unexpected(std::string(kAutostartNotSet)));

  // An unpaired surrogate is replaced.
  const wchar_t broken[] = {L'a', 0xD800, L'b', 0};
  set_raw(REG_SZ, broken, sizeof broken);
  EXPECT_EQ(entry->read(), "a\uFFFDb");
}

TEST_F(RunKeyTest, AMissingKeyIsAnOpenError) {
  // Only the parent key was created, so opening this path fails. Unlike a missing value, which
  // remove accepts, a missing key is an error for all three operations.
  auto missing = make_run_key_entry(key_path + L"\\absent", L"Pelvorn");
  for (auto r : {missing->remove(), missing->write("x")}) {
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), StartsWith("registry open failed: "));
  }
  auto read = missing->read();
  ASSERT_FALSE(read);
  EXPECT_THAT(read.error(), StartsWith("registry open failed: "));
}

TEST(SystemRunKeyTest, TheProgramsEntryIsThePelvornValueOfTheRunKey) {
  auto entry = make_autostart_entry();
  const std::string command = autostart_command(L"C:\\Program Files\\Pelvorn\\pelvorn.exe");
  EXPECT_EQ(command, "\"C:\\Program Files\\Pelvorn\\pelvorn.exe\" --tray");
  // This writes the current user's actual Run value, replacing one already there, and the remove
  // below deletes it.
  ASSERT_TRUE(entry->write(command));

  wchar_t data[256] = {};
  DWORD bytes = sizeof data;
  DWORD type = 0;
  EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, kRunKeyPath, L"Pelvorn", RRF_RT_REG_SZ, &type, data, &bytes),
            ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(data), L"\"C:\\Program Files\\Pelvorn\\pelvorn.exe\" --tray");
  EXPECT_EQ(entry->read(), command);

  ASSERT_TRUE(entry->remove());
  EXPECT_EQ(entry->read(), std::unexpected(std::string(kAutostartNotSet)));
}

TEST(AutostartProgramTest, TakesTheFirstWordWithoutQuotes) {
  // Quotes keep the space inside the path, leading blanks are skipped, and a missing closing quote
  // takes the rest of the text. A blank command names no program.
  EXPECT_EQ(autostart_program("\"C:\\My Apps\\p.exe\" --tray"), std::filesystem::path(L"C:\\My Apps\\p.exe"));
  EXPECT_EQ(autostart_program("  C:\\p.exe --tray"), std::filesystem::path(L"C:\\p.exe"));
  EXPECT_EQ(autostart_program("\"C:\\unterminated"), std::filesystem::path(L"C:\\unterminated"));
  EXPECT_EQ(autostart_program(" "), std::nullopt);
}

}  // namespace
}  // namespace pelvorn::platform::windows
