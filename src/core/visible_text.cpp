/*
 * Rewrites a text so that control, invisible and direction-changing characters and ill-formed
 * UTF-8 show as plain ASCII escapes. Both visible and first_hidden walk the text with
 * try_decode_utf8 and ask is_hidden_char, so they agree on what is hidden. first_hidden passes the
 * piece it finds to visible to get its escape.
 */
#include "core/visible_text.hpp"

#include "core/text.hpp"

namespace pelvorn::text {

namespace {

constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";

void append_byte_escape(std::string& out, unsigned char b) {
  out += "\\x";
  out.push_back(kLowerHex[b >> 4]);
  out.push_back(kLowerHex[b & 0xF]);
}

// The written-out form of one hidden code point.
void append_escape(std::string& out, char32_t c) {
  switch (c) {
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
  }
  // Line feed, carriage return and tab have returned already, and the C1 controls go on to the U+
  // form below.
  if (c < 0x20 || c == 0x7F) {
    append_byte_escape(out, static_cast<unsigned char>(c));
    return;
  }
  // Four digits are enough because is_hidden_char accepts nothing above U+FEFF; U+202E gives the
  // digits 2, 0, 2, E from the top down.
  out += "U+";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kUpperHex[(c >> shift) & 0xF]);
}

}  // namespace

bool is_hidden_char(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;  // C0, DEL, C1
  switch (c) {
    case 0x061C:                                            // Arabic letter mark
    case 0x180E:                                            // Mongolian vowel separator
    case 0xFEFF:                                            // byte order mark
      return true;
    default:
      break;
  }
  return (c >= 0x200B && c <= 0x200F) ||  // zero-width space, joiners, LRM, RLM
         (c >= 0x2028 && c <= 0x202E) ||  // line/paragraph separators, embeddings, overrides
         (c >= 0x2060 && c <= 0x206F);    // word joiner, invisible operators, isolates, deprecated formats
}

std::string visible(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b < 0x7F) {  // the common case: printable ASCII
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    const std::size_t start = i;
    const auto c = try_decode_utf8(s, i);
    if (!c) {
      // A lone byte 0x85 is ill-formed and comes out as \x85, while the pair C2 85 decodes to
      // U+0085 and takes the branch below.
      for (std::size_t k = start; k < i; ++k) append_byte_escape(out, static_cast<unsigned char>(s[k]));
    } else if (is_hidden_char(*c)) {
      append_escape(out, *c);
    } else {
      out.append(s.substr(start, i - start));
    }
  }
  return out;
}

std::optional<std::string> first_hidden(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t start = i;
    const auto c = try_decode_utf8(s, i);
    if (!c || is_hidden_char(*c)) return visible(s.substr(start, i - start));
  }
  return std::nullopt;
}

}  // namespace pelvorn::text
