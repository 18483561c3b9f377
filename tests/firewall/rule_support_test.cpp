/*
 * Pins the text helpers behind rule names and path comparison: names become ASCII with a length
 * limit, cutting counts characters, and different spellings of a path give one key.
 */
#include "firewall/rule_support.hpp"

#include <gtest/gtest.h>

namespace pelvorn::firewall {
namespace {

TEST(SanitizeRuleName, MapsEveryCharacterToOneAsciiCharacter) {
  EXPECT_EQ(sanitize_rule_name("path:c:\\program files\\app\\app.exe", 160), "path_c__program_files_app_app_exe");
  EXPECT_EQ(sanitize_rule_name("proc:my app.exe", 160), "proc_my_app_exe");
  // The two-byte letter and the three-byte arrow become one underscore each, while the hyphen and
  // the existing underscore stay.
  EXPECT_EQ(sanitize_rule_name("proc:caf\xC3\xA9-\xE2\x86\x92_x", 160), "proc_caf_-__x");  // one '_' per character
  EXPECT_EQ(sanitize_rule_name(std::string(200, 'a'), 160), std::string(160, 'a'));
  // Lone lead bytes are not valid UTF-8, yet 170 of them still fill the limit of 160.
  EXPECT_EQ(sanitize_rule_name(std::string(170, '\xC3') + "", 160).size(), 160u);
}

TEST(TakeChars, CountsCodePointsNotBytes) {
  EXPECT_EQ(take_chars("h\xC3\xA9llo", 2), "h\xC3\xA9");
  EXPECT_EQ(take_chars("abc", 10), "abc");
  EXPECT_EQ(take_chars("", 3), "");
}

TEST(NormalizeExePath, SameKeyForEquivalentSpellings) {
  EXPECT_EQ(normalize_exe_path("\\\\?\\C:/Program Files/App.EXE"), "c:\\program files\\app.exe");
  EXPECT_EQ(normalize_exe_path("  C:\\PROGRAM FILES\\APP.exe \n"), "c:\\program files\\app.exe");
  // A prefix that occurs twice is stripped twice.
  EXPECT_EQ(normalize_exe_path("\\\\?\\\\\\?\\D:\\X"), "d:\\x");
  EXPECT_EQ(normalize_exe_path("C:\\\xC3\x84PP.exe"), "c:\\\xC3\x84pp.exe");  // only ASCII letters fold
}

}  // namespace
}  // namespace pelvorn::firewall
