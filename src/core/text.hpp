#pragma once
// Small text helpers shared by every module: ASCII case mapping, Unicode
// white-space trimming and UTF-8/UTF-16 conversion.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelvorn::text {

// Maps only 'A'..'Z' to 'a'..'z'; every other byte is left unchanged.
std::string ascii_lower(std::string_view s);
// Maps only 'a'..'z' to 'A'..'Z'; every other byte is left unchanged.
std::string ascii_upper(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b);
bool starts_with_ascii_nocase(std::string_view s, std::string_view prefix);
bool ends_with_ascii_nocase(std::string_view s, std::string_view suffix);

// True for the code points with the Unicode White_Space property.
bool is_unicode_space(char32_t c);
// Removes leading and trailing Unicode white space. Invalid UTF-8 bytes are
// never trimmed.
std::string_view trim(std::string_view s);

bool is_valid_utf8(std::string_view s);
// Decodes one code point at s[i] and advances i past it. An ill-formed
// sequence gives nullopt and advances past its maximal subpart: the longest
// start of a well-formed sequence, at least one byte (so "\xE2\x82" is one
// error, "\xC0\xAF" two).
std::optional<char32_t> try_decode_utf8(std::string_view s, std::size_t& i);
// The same with U+FFFD for an ill-formed sequence.
char32_t decode_utf8(std::string_view s, std::size_t& i);
void append_utf8(std::string& out, char32_t c);

// Bytes read as UTF-8; every ill-formed sequence (maximal subpart) becomes
// one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string utf16_to_utf8(std::u16string_view s);
// UTF-8 to UTF-16; invalid bytes become U+FFFD.
std::u16string utf8_to_utf16(std::string_view s);

// Full Unicode simple lower-case mapping of the letters of the common
// scripts (Latin, Greek, Cyrillic, Armenian and the full-width forms);
// other characters are left as they are.
std::string unicode_lower(std::string_view s);

// Parses a whole decimal integer with an optional leading '+' or '-'.
std::optional<std::int64_t> parse_i64(std::string_view s);
std::optional<std::uint64_t> parse_u64(std::string_view s);

}  // namespace pelvorn::text
