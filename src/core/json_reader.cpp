/*
 * Reads one JSON text on demand: the caller asks for the value it expects, and the cursor pos_
 * moves past it without a tree being built. Containers are opened with begin_object or begin_array
 * and walked with next_key or next_element, reading or skipping one value after each true; finish
 * then checks that nothing follows. The typed reads look at the first byte through peek_kind and
 * leave the syntax to the parse functions. The first failure is kept in failed_ and error_, and
 * later reads return false. Since the two walking calls also return false at the closing bracket,
 * the failure state has to be consulted after a loop.
 */
#include "core/json_reader.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "core/json_writer.hpp"

namespace pelvorn::json {
namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the valid UTF-8 sequence starting at s[i] (a byte >= 0x80), or 0
// when it is invalid (bad lead byte, bad continuation, overlong form,
// surrogate, beyond U+10FFFF, cut off).
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len = 0;
  std::uint32_t min = 0;
  std::uint32_t cp = 0;
  // The lead bytes 0xC0 and 0xC1 could only begin overlong forms, and those from 0xF5 up only
  // values beyond U+10FFFF, so neither is in a range here.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, min = 0x80, cp = b0 & 0x1Fu;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, min = 0x800, cp = b0 & 0x0Fu;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, min = 0x10000, cp = b0 & 0x07u;
  } else {
    return 0;
  }
  // Checked before the loop, which reads up to s[i + len - 1].
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0u) != 0x80u) return 0;
    cp = (cp << 6) | (b & 0x3Fu);
  }
  // The lead byte alone does not rule out every bad value: E0 80 80 decodes to 0, below its min of
  // 0x800, ED A0 80 to the surrogate 0xD800, and F4 90 80 80 to 0x110000.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// Expects a code point up to U+10FFFF that is no surrogate; parse_string sees to both before
// calling. For example 0xE9 becomes 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Whether a JSON number whose digits are not all zero is below one in
// magnitude: the power of ten of its first significant digit is negative.
// Tells an out-of-range number's underflow from its overflow, whatever mix
// of digits and exponent says so ("1e-400", "0.000…1", but not "1000…0e-1").
bool below_one(std::string_view number) {
  if (!number.empty() && number.front() == '-') number.remove_prefix(1);
  const std::size_t e = number.find_first_of("eE");
  const std::string_view mantissa = number.substr(0, e);
  // Without a '.', find gives npos and the point counts as standing after the last mantissa digit.
  // In "0.001e2" point is 1 and first is 4, so the power is -3, and the exponent raises it to -1:
  // below one. In "100e-1" it is 2 - 1 = 1: not below one.
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  const std::size_t first = mantissa.find_first_not_of("0.");
  if (first == std::string_view::npos) return true;
  // The power of ten of the first significant digit, without the exponent.
  std::int64_t power = first < point ? static_cast<std::int64_t>(point - first) - 1
                                     : -static_cast<std::int64_t>(first - point);
  if (e != std::string_view::npos) {
    std::string_view exponent = number.substr(e + 1);
    const bool negative = !exponent.empty() && exponent.front() == '-';
    if (!exponent.empty() && (exponent.front() == '-' || exponent.front() == '+')) exponent.remove_prefix(1);
    // Saturates far beyond any document's digit count.
    std::int64_t value = 0;
    // The cap is applied after each digit, so the next multiplication by ten stays far inside 64
    // bits however long the exponent is.
    for (const char c : exponent) value = std::min<std::int64_t>(value * 10 + (c - '0'), std::int64_t{1} << 40);
    power += negative ? -value : value;
  }
  return power < 0;
}

}  // namespace

void Reader::skip_ws() {
  while (pos_ < doc_.size() && is_ws(doc_[pos_])) ++pos_;
}

bool Reader::fail_at(std::size_t pos, std::string_view description) {
  if (failed_) return false;
  failed_ = true;
  pos = std::min(pos, doc_.size());
  const std::string_view before = doc_.substr(0, pos);
  const auto line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t nl = before.rfind('\n');
  const std::size_t column = nl == std::string_view::npos ? pos : pos - nl - 1;
  error_.assign(description);
  error_ += " at line " + std::to_string(line) + " column " + std::to_string(column);
  return false;
}

bool Reader::fail(std::string_view description) { return fail_at(pos_, description); }

bool Reader::eof_error(std::string_view what) { return fail_at(doc_.size(), what); }

bool Reader::fail_missing_field(std::string_view name) {
  return fail("missing field `" + std::string(name) + "`");
}

// By the time a caller can compare the key, the cursor is already past the colon, so the position
// saved just after the key's closing quote is used.
bool Reader::fail_duplicate_field(std::string_view name) {
  return fail_at(key_end_, "duplicate field `" + std::string(name) + "`");
}

bool Reader::fail_unknown_variant(std::string_view received, std::span<const std::string_view> expected) {
  std::string d = "unknown variant `" + std::string(received) + "`, expected one of ";
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (i > 0) d += ", ";
    d += '`';
    d += expected[i];
    d += '`';
  }
  return fail(d);
}

bool Reader::fail_invalid_length(std::size_t length, std::string_view expected) {
  return fail("invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

bool Reader::fail_invalid_value(std::string_view received, std::string_view expected) {
  return fail("invalid value: " + std::string(received) + ", expected " + std::string(expected));
}

// Describing the value also consumes it, so the reported position lies after a scalar, or after
// the opening bracket of a container. Asking for a string at "12" reports integer `12` at column
// 2. When the value is itself malformed, describe_next has already recorded that syntax error and
// it stands.
bool Reader::fail_invalid_type(std::string_view expected) {
  if (failed_) return false;
  const auto received = describe_next();
  if (!received) return false;
  return fail("invalid type: " + *received + ", expected " + std::string(expected));
}

bool Reader::type_error(std::string_view expected) { return fail_invalid_type(expected); }

// depth_ counts the open containers; next_key and next_element lower it at the closing bracket.
// The limit also bounds the recursion of skip_value.
bool Reader::enter() {
  ++pos_;  // the opening bracket
  if (++depth_ > kMaxDepth) return fail("recursion limit exceeded");
  return true;
}

// Skips whitespace but leaves the cursor on the value's first byte, where the parse functions
// expect it. The kind is judged by that byte alone: "nope" counts as Null here and fails later in
// parse_literal.
std::optional<Kind> Reader::peek_kind() {
  if (failed_) return std::nullopt;
  skip_ws();
  if (at_end()) {
    eof_error("EOF while parsing a value");
    return std::nullopt;
  }
  switch (doc_[pos_]) {
    case 'n': return Kind::Null;
    case 't':
    case 'f': return Kind::Boolean;
    case '"': return Kind::String;
    case '[': return Kind::Array;
    case '{': return Kind::Object;
    default:
      if (doc_[pos_] == '-' || is_digit(doc_[pos_])) return Kind::Number;
      fail_at(pos_ + 1, "expected value");
      return std::nullopt;
  }
}

bool Reader::begin_object() {
  const auto kind = peek_kind();
  if (!kind) return false;
  if (*kind != Kind::Object) return type_error("a map");
  return enter();
}

bool Reader::begin_array() {
  const auto kind = peek_kind();
  if (!kind) return false;
  if (*kind != Kind::Array) return type_error("a sequence");
  return enter();
}

// On true the cursor is just past the colon, and the caller must consume exactly one value before
// calling again, as the next call looks for a comma or the closing brace. False means either the
// end of the object or a failure.
bool Reader::next_key(std::string& key) {
  if (failed_) return false;
  // Every token read ends right after its last byte, so the byte before the
  // cursor tells whether this object was just opened.
  const bool first = pos_ > 0 && doc_[pos_ - 1] == '{';
  // Whitespace may be skipped only after the look at the previous byte: in "{ }" the cursor would
  // otherwise follow a space and the object would not count as just opened.
  skip_ws();
  if (at_end()) return eof_error("EOF while parsing an object");
  char c = doc_[pos_];
  if (!first) {
    if (c == '}') {
      ++pos_;
      --depth_;
      return false;
    }
    if (c != ',') return fail_at(pos_ + 1, "expected `,` or `}`");
    ++pos_;
    skip_ws();
    if (at_end()) return eof_error("EOF while parsing an object");
    c = doc_[pos_];
    if (c == '}') return fail_at(pos_ + 1, "trailing comma");
  } else if (c == '}') {
    ++pos_;
    --depth_;
    return false;
  }
  if (c != '"') return fail_at(pos_ + 1, "key must be a string");
  if (!parse_string(key)) return false;
  key_end_ = pos_;
  skip_ws();
  if (at_end()) return eof_error("EOF while parsing an object");
  if (doc_[pos_] != ':') return fail_at(pos_ + 1, "expected `:`");
  ++pos_;
  return true;
}

// Works like next_key: the caller consumes one value after each true, and false means the end or a
// failure.
bool Reader::next_element() {
  if (failed_) return false;
  const bool first = pos_ > 0 && doc_[pos_ - 1] == '[';
  skip_ws();
  if (at_end()) return eof_error("EOF while parsing a list");
  const char c = doc_[pos_];
  if (c == ']') {
    ++pos_;
    --depth_;
    return false;
  }
  // The first element has no comma before it. In "[,1]" this returns true as well, and the comma
  // is refused when the element is read.
  if (first) return true;
  if (c != ',') return fail_at(pos_ + 1, "expected `,` or `]`");
  ++pos_;
  skip_ws();
  if (at_end()) return eof_error("EOF while parsing a value");
  if (doc_[pos_] == ']') return fail_at(pos_ + 1, "trailing comma");
  return true;
}

// Does not look at what follows the word: in "nullx" the null is read, and the 'x' is refused by
// the next separator check or by finish.
bool Reader::parse_literal(std::string_view word) {
  for (const char expected : word) {
    if (at_end()) return eof_error("EOF while parsing a value");
    if (doc_[pos_] != expected) return fail_at(pos_ + 1, "invalid literal");
    ++pos_;
  }
  return true;
}

bool Reader::parse_hex4(std::uint32_t& out) {
  out = 0;
  for (int k = 0; k < 4; ++k) {
    if (at_end()) return eof_error("EOF while parsing a string");
    const int v = hex_value(doc_[pos_]);
    if (v < 0) return fail_at(pos_ + 1, "invalid escape");
    out = (out << 4) | static_cast<std::uint32_t>(v);
    ++pos_;
  }
  return true;
}

// Expects the cursor on the opening quote and leaves it after the closing one. out is replaced,
// not appended to, and holds the part decoded so far when the call fails.
bool Reader::parse_string(std::string& out) {
  out.clear();
  ++pos_;  // opening quote
  while (true) {
    // Copy the run of plain bytes in one go.
    std::size_t run = pos_;
    while (run < doc_.size()) {
      const auto b = static_cast<unsigned char>(doc_[run]);
      // Exactly the bytes that need a decision end the run: the closing quote, an escape, a raw
      // control character and the start of a multi-byte sequence.
      if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) break;
      ++run;
    }
    out.append(doc_.data() + pos_, run - pos_);
    pos_ = run;
    if (at_end()) return eof_error("EOF while parsing a string");
    const auto b = static_cast<unsigned char>(doc_[pos_]);
    if (b == '"') {
      ++pos_;
      return true;
    }
    if (b < 0x20) return fail_at(pos_ + 1, "control character (\\u0000-\\u001F) found while parsing a string");
    if (b >= 0x80) {
      const std::size_t len = utf8_sequence_length(doc_, pos_);
      if (len == 0) return fail_at(pos_ + 1, "invalid unicode code point");
      out.append(doc_.data() + pos_, len);
      pos_ += len;
      continue;
    }
    // Escape sequence.
    ++pos_;
    if (at_end()) return eof_error("EOF while parsing a string");
    // The cursor moves past the escape letter at once, so the default case below reports pos_
    // itself, without adding one.
    const char e = doc_[pos_++];
    switch (e) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        std::uint32_t cp = 0;
        if (!parse_hex4(cp)) return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone trailing surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (pos_ + 1 >= doc_.size() || doc_[pos_] != '\\' || doc_[pos_ + 1] != 'u') {
            return fail("lone leading surrogate in hex escape");
          }
          pos_ += 2;
          std::uint32_t low = 0;
          if (!parse_hex4(low)) return false;
          if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, cp);
        break;
      }
      default: return fail_at(pos_, "invalid escape");
    }
  }
}

// Checks the JSON grammar and hands back the matching slice of the document unconverted, so range
// checks are left to the caller. is_integer speaks of the spelling, not the value: "1.0" and "1e3"
// are not integers.
bool Reader::parse_number(Number& out) {
  const std::size_t start = pos_;
  bool integer = true;
  auto digits = [&]() -> bool {
    if (at_end()) return eof_error("EOF while parsing a value");
    if (!is_digit(doc_[pos_])) return fail_at(pos_ + 1, "invalid number");
    while (pos_ < doc_.size() && is_digit(doc_[pos_])) ++pos_;
    return true;
  };
  if (doc_[pos_] == '-') ++pos_;
  if (at_end()) return eof_error("EOF while parsing a value");
  // A leading zero must stand alone: "0" and "0.5" pass, "01" does not.
  if (doc_[pos_] == '0') {
    ++pos_;
    if (pos_ < doc_.size() && is_digit(doc_[pos_])) return fail_at(pos_ + 1, "invalid number");
  } else if (!digits()) {
    return false;
  }
  if (pos_ < doc_.size() && doc_[pos_] == '.') {
    integer = false;
    ++pos_;
    if (!digits()) return false;
  }
  if (pos_ < doc_.size() && (doc_[pos_] == 'e' || doc_[pos_] == 'E')) {
    integer = false;
    ++pos_;
    if (pos_ < doc_.size() && (doc_[pos_] == '+' || doc_[pos_] == '-')) ++pos_;
    if (!digits()) return false;
  }
  out = {doc_.substr(start, pos_ - start), integer};
  return true;
}

// Consumes what it describes, so it fits only a reader that is about to fail. A nullopt means an
// error has already been recorded.
std::optional<std::string> Reader::describe_next() {
  const auto kind = peek_kind();
  if (!kind) return std::nullopt;
  switch (*kind) {
    case Kind::Null:
      if (!parse_literal("null")) return std::nullopt;
      return "null";
    case Kind::Boolean: {
      const bool t = doc_[pos_] == 't';
      if (!parse_literal(t ? "true" : "false")) return std::nullopt;
      return t ? "boolean `true`" : "boolean `false`";
    }
    case Kind::Number: {
      Number n;
      if (!parse_number(n)) return std::nullopt;
      return (n.is_integer ? "integer `" : "floating point `") + std::string(n.text) + "`";
    }
    case Kind::String: {
      std::string s;
      if (!parse_string(s)) return std::nullopt;
      std::string d = "string ";
      append_escaped(d, s);
      return d;
    }
    // Only the opening bracket is consumed; the contents are neither read nor checked.
    case Kind::Array:
      if (!enter()) return std::nullopt;
      return "sequence";
    case Kind::Object:
      if (!enter()) return std::nullopt;
      return "map";
  }
  return std::nullopt;
}

bool Reader::read_null() {
  const auto kind = peek_kind();
  if (!kind) return false;
  if (*kind != Kind::Null) return type_error("null");
  return parse_literal("null");
}

bool Reader::read_bool(bool& out) {
  const auto kind = peek_kind();
  if (!kind) return false;
  if (*kind != Kind::Boolean) return type_error("a boolean");
  // Set from the first letter before the rest of the word is checked, so out means something only
  // when the call returns true.
  out = doc_[pos_] == 't';
  return parse_literal(out ? "true" : "false");
}

bool Reader::read_string(std::string& out) {
  const auto kind = peek_kind();
  if (!kind) return false;
  if (*kind != Kind::String) return type_error("a string");
  return parse_string(out);
}

// Both bounds are inclusive, and out is left alone unless the number passes every check. A
// fraction or exponent is a wrong type even when the value is whole, whereas an integer outside
// the bounds, or too big for 64 bits, is a wrong value.
bool Reader::read_signed(std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view expected) {
  const auto kind = peek_kind();
  if (!kind) return false;
  if (*kind != Kind::Number) return type_error(expected);
  Number n;
  if (!parse_number(n)) return false;
  const std::string shown = (n.is_integer ? "integer `" : "floating point `") + std::string(n.text) + "`";
  if (!n.is_integer) return fail("invalid type: " + shown + ", expected " + std::string(expected));
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(n.text.data(), n.text.data() + n.text.size(), v);
  if (ec != std::errc{} || end != n.text.data() + n.text.size() || v < min || v > max) {
    return fail_invalid_value(shown, expected);
  }
  out = v;
  return true;
}

// max is inclusive and out is written only on success. "-0" is refused too, because of its sign.
bool Reader::read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view expected) {
  const auto kind = peek_kind();
  if (!kind) return false;
  if (*kind != Kind::Number) return type_error(expected);
  Number n;
  if (!parse_number(n)) return false;
  const std::string shown = (n.is_integer ? "integer `" : "floating point `") + std::string(n.text) + "`";
  if (!n.is_integer) return fail("invalid type: " + shown + ", expected " + std::string(expected));
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(n.text.data(), n.text.data() + n.text.size(), v);
  // from_chars refuses the minus sign, so negative integers land here too.
  if (ec != std::errc{} || end != n.text.data() + n.text.size() || v > max) {
    return fail_invalid_value(shown, expected);
  }
  out = v;
  return true;
}

bool Reader::read_double(double& out) {
  const auto kind = peek_kind();
  if (!kind) return false;
  if (*kind != Kind::Number) return type_error("a number");
  Number n;
  if (!parse_number(n)) return false;
  const auto [end, ec] = std::from_chars(n.text.data(), n.text.data() + n.text.size(), out);
  // from_chars gives the same error for too large and too small and leaves out unmodified, so
  // below_one has to tell them apart and the zero is stored by hand. "-1e-400" thus reads as plain
  // 0.0, without its sign.
  if (ec == std::errc::result_out_of_range) {
    // Underflow reads as zero; overflow has no value.
    if (below_one(n.text)) {
      out = 0.0;
      return true;
    }
    return fail("number out of range");
  }
  if (ec != std::errc{} || end != n.text.data() + n.text.size()) return fail("invalid number");
  return true;
}

// Skipped values are parsed in full, so a syntax error inside a part the caller ignores still
// fails the document. Each nested container recurses once, up to the depth limit in enter.
bool Reader::skip_value() {
  const auto kind = peek_kind();
  if (!kind) return false;
  switch (*kind) {
    case Kind::Null: return parse_literal("null");
    case Kind::Boolean: return parse_literal(doc_[pos_] == 't' ? "true" : "false");
    case Kind::Number: {
      Number n;
      return parse_number(n);
    }
    case Kind::String: {
      std::string s;
      return parse_string(s);
    }
    case Kind::Array:
      if (!enter()) return false;
      while (next_element()) {
        if (!skip_value()) return false;
      }
      // The loop ends in the same way at the closing bracket and on an error; only failed_ tells
      // them apart.
      return !failed_;
    case Kind::Object: {
      if (!enter()) return false;
      std::string key;
      while (next_key(key)) {
        if (!skip_value()) return false;
      }
      return !failed_;
    }
  }
  return false;
}

// Meant for after the top-level value: whitespace may follow it, but a second value, as in "1 2",
// is an error.
bool Reader::finish() {
  if (failed_) return false;
  skip_ws();
  if (!at_end()) return fail_at(pos_ + 1, "trailing characters");
  return true;
}

}  // namespace pelvorn::json
