/*
 * Pins how the text helpers treat ASCII case, white space, UTF-8, UTF-16 and decimal integers,
 * with literal inputs and outputs. Bad bytes meet two policies: the lossy decoder and the UTF-16
 * conversion put U+FFFD in their place, while trimming and lower-casing hand them on unchanged.
 * Non-ASCII text is mostly spelled as byte escapes, so the expected encoding can be read in the
 * test itself.
 */
#include "core/text.hpp"

#include <gtest/gtest.h>

namespace pelvorn::text {
namespace {

TEST(AsciiCase, OnlyAsciiLettersChange) {
  EXPECT_EQ(ascii_lower("C:\\Program Files\\ÄPP.EXE"), "c:\\program files\\Äpp.exe");
  EXPECT_EQ(ascii_upper("tcp-ä"), "TCP-ä");
  EXPECT_TRUE(iequals_ascii("Chrome.EXE", "chrome.exe"));
  EXPECT_FALSE(iequals_ascii("Ä", "ä"));
  EXPECT_TRUE(ends_with_ascii_nocase("x.EXE", ".exe"));
  EXPECT_TRUE(starts_with_ascii_nocase("Pelvorn-x", "pelvorn-"));
}

TEST(Trim, RemovesUnicodeWhiteSpaceOnBothEnds) {
  EXPECT_EQ(trim("  a b \t\n"), "a b");
  EXPECT_EQ(trim("\u00A0\u3000name\u2003"), "name");
  EXPECT_EQ(trim(""), "");
  // U+2028 counts as white space too, so nothing is left between the two ends.
  EXPECT_EQ(trim(" \u2028 "), "");
  EXPECT_EQ(trim("\xE2\x80\x8B" "x"), "\xE2\x80\x8B" "x");  // zero-width space is not white space
}

TEST(Utf16, UnpairedSurrogatesBecomeReplacementCharacter) {
  EXPECT_EQ(utf16_to_utf8(u"abc"), "abc");
  EXPECT_EQ(utf16_to_utf8(u"\u00e9\u2192"), "\xC3\xA9\xE2\x86\x92");
  EXPECT_EQ(utf16_to_utf8(std::u16string{0xD83D, 0xDE00}), "\xF0\x9F\x98\x80");
  EXPECT_EQ(utf16_to_utf8(std::u16string{u'a', 0xD800, u'b'}), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(utf16_to_utf8(std::u16string{0xDC00}), "\xEF\xBF\xBD");
  EXPECT_EQ(utf16_to_utf8(std::u16string{0xDE00, 0xD83D}), "\xEF\xBF\xBD\xEF\xBF\xBD");  // pair in the wrong order
  EXPECT_EQ(utf16_to_utf8(std::u16string{u'x', 0xD83D}), "x\xEF\xBF\xBD");              // high half at the end
  // U+1F600 less 0x10000 is 0xF600: its upper ten bits 0x3D give 0xD83D, its lower ten 0x200 give
  // 0xDE00.
  EXPECT_EQ(utf8_to_utf16("\xF0\x9F\x98\x80"), (std::u16string{0xD83D, 0xDE00}));
}

TEST(Utf8, Validation) {
  EXPECT_TRUE(is_valid_utf8("plain \xC3\xA9 \xEF\xBF\xBD"));
  EXPECT_FALSE(is_valid_utf8("\xFF"));
  EXPECT_FALSE(is_valid_utf8("\xC3"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // encoded surrogate
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));      // overlong
  EXPECT_FALSE(is_valid_utf8("\xF0\x9F\x98"));  // cut-off 4-byte form, three bytes long
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));
  EXPECT_TRUE(is_valid_utf8("\xF4\x8F\xBF\xBF"));  // U+10FFFF
}

TEST(Utf8, LossyDecodingReplacesMaximalSubparts) {
  EXPECT_EQ(utf8_lossy("a\xE2\x82" "b"), "a\xEF\xBF\xBD" "b");
  // After F0 the next byte must be 90 to BF, so F0 80 is no valid start and each of the three
  // bytes is replaced alone. E2 82 above could still have become a character, hence one
  // replacement for both.
  EXPECT_EQ(utf8_lossy("\xF0\x80\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  // Invalid bytes pass through the case mapping untouched.
  EXPECT_EQ(unicode_lower("A\xE2\x82" "B"), "a\xE2\x82" "b");
  // E2 80 also begins U+2028 and U+2003; cut off, it must not be taken for white space.
  EXPECT_EQ(trim("\xE2\x80 x "), "\xE2\x80 x");
}

TEST(UnicodeLower, FoldsCommonScripts) {
  EXPECT_EQ(unicode_lower("ÄÖÜ Straße"), "äöü straße");
  EXPECT_EQ(unicode_lower("МОСКВА"), "москва");
  EXPECT_EQ(unicode_lower("ΑΘΉΝΑ"), "αθήνα");
  EXPECT_EQ(unicode_lower("ŁÓDŹ"), "łódź");
}

TEST(ParseInteger, WholeTextWithOptionalSign) {
  EXPECT_EQ(parse_i64("42"), 42);
  EXPECT_EQ(parse_i64("-7"), -7);
  EXPECT_EQ(parse_i64("+7"), 7);
  EXPECT_EQ(parse_i64("9223372036854775807"), INT64_MAX);
  // One above INT64_MAX gives no value instead of wrapping or clamping.
  EXPECT_EQ(parse_i64("9223372036854775808"), std::nullopt);
  EXPECT_EQ(parse_i64(""), std::nullopt);
  EXPECT_EQ(parse_i64(" 1"), std::nullopt);
  EXPECT_EQ(parse_i64("1x"), std::nullopt);
  EXPECT_EQ(parse_i64("+-1"), std::nullopt);
  EXPECT_EQ(parse_u64("-1"), std::nullopt);
  EXPECT_EQ(parse_u64("18446744073709551615"), UINT64_MAX);
}

}  // namespace
}  // namespace pelvorn::text
