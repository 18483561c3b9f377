#include "core/visible_text.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace pelvorn::text {
namespace {

using namespace std::string_literals;

// Each case: a name as the system might report it, and how a person reads it.
const std::pair<std::string, std::string> kCases[] = {
    {"chrome.exe", "chrome.exe"},
    {"C:\\Program Files\\nodejs\\x64\\node.exe", "C:\\Program Files\\nodejs\\x64\\node.exe"},
    {"Spa\xC3\x9F & \xC3\x9Cn\xC3\xAF <b>", "Spa\xC3\x9F & \xC3\x9Cn\xC3\xAF <b>"},
    {"name with  spaces.exe", "name with  spaces.exe"},
    {"\xF0\x9F\x93\xA1uplink", "\xF0\x9F\x93\xA1uplink"},
    {"\xD7\xAA\xD7\x95\xD7\x9B\xD7\xA0\xD7\x94", "\xD7\xAA\xD7\x95\xD7\x9B\xD7\xA0\xD7\x94"},  // Hebrew letters
    // C0, DEL
    {"ev\nil FORGED \x1b[31mred", "ev\\nil FORGED \\x1b[31mred"},
    {"a\rb\tc", "a\\rb\\tc"},
    {"nul\0in"s, "nul\\x00in"},
    {"del\x7F", "del\\x7f"},
    // C1: NEL and the 8-bit CSI
    {"a\xC2\x85" "b\xC2\x9B" "31m", "aU+0085bU+009B31m"},
    // line and paragraph separators
    {"a\xE2\x80\xA8" "b\xE2\x80\xA9", "aU+2028bU+2029"},
    // bidi: overrides, embeddings, isolates, marks
    {"\xE2\x80\xAE" "exe.tsohcvs", "U+202Eexe.tsohcvs"},
    {"good\xE2\x80\xAEgpj.exe", "goodU+202Egpj.exe"},
    {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD", "U+202AU+202BU+202CU+202D"},
    {"\xE2\x81\xA6" "a\xE2\x81\xA7" "b\xE2\x81\xA8" "c\xE2\x81\xA9", "U+2066aU+2067bU+2068cU+2069"},
    {"\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C", "U+200EU+200FU+061C"},
    // zero-width and invisible characters, BOM
    {"sv\xE2\x80\x8B" "chost\xE2\x80\x8C\xE2\x80\x8D\xE2\x81\xA0", "svU+200BchostU+200CU+200DU+2060"},
    {"\xEF\xBB\xBF" "app", "U+FEFFapp"},
    // ill-formed UTF-8: every byte of it
    {"caf\xFF", "caf\\xff"},
    {"a\xE2\x82" "b", "a\\xe2\\x82b"},
    {"\xC0\xAF", "\\xc0\\xaf"},
    {"\xED\xA0\x80", "\\xed\\xa0\\x80"},  // an encoded surrogate
    {"", ""},
};

TEST(VisibleText, WritesOutEveryCharacterThatHidesOrMovesText) {
  for (const auto& [name, shown] : kCases) {
    EXPECT_EQ(visible(name), shown) << "for " << shown;
    // Made visible once, a text passes every later sink as it is.
    EXPECT_EQ(visible(shown), shown) << "again for " << shown;
  }
}

TEST(VisibleText, FirstHiddenNamesTheFirstOffendingCharacter) {
  EXPECT_EQ(first_hidden("chrome.exe"), std::nullopt);
  EXPECT_EQ(first_hidden("C:\\x64\\a  b \xC3\xA9"), std::nullopt);
  EXPECT_EQ(first_hidden("good\xE2\x80\xAEgpj.exe\n"), "U+202E");
  EXPECT_EQ(first_hidden("a\nb"), "\\n");
  EXPECT_EQ(first_hidden("a\x7F"), "\\x7f");
  EXPECT_EQ(first_hidden("caf\xFF"), "\\xff");
  EXPECT_EQ(first_hidden("\xEF\xBB\xBF"), "U+FEFF");
}

}  // namespace
}  // namespace pelvorn::text
