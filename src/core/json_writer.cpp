/*
 * Builds JSON text by appending to one output string, in compact or indented style. Each value,
 * key and opening bracket first passes through before_value(), which uses a stack of open levels
 * and a flag set by key() to decide on separators and line breaks. Strings go through one escaping
 * routine and floating-point numbers through one formatter. Callers must pair every begin with its
 * end and follow each key with exactly one value, since nothing here checks the order.
 */
#include "core/json_writer.hpp"

#include "core/text.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace pelvorn::json {

void append_escaped(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    // Plain ASCII that needs no escape (nearly all of a record's text) is
    // copied a run at a time.
    const std::size_t run = i;
    while (i < s.size()) {
      const auto b = static_cast<unsigned char>(s[i]);
      if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\') break;
      ++i;
    }
    if (i != run) out.append(s.data() + run, i - run);
    if (i == s.size()) break;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      // Names and paths reach the writer as the system's bytes, which need
      // not be UTF-8: each ill-formed sequence becomes U+FFFD, so the
      // output is always valid JSON.
      const std::size_t start = i;
      // The decoder gets i by reference and must move it forward even when it fails: nothing else
      // on this path does, so the loop would otherwise never end.
      if (text::try_decode_utf8(s, i)) {
        out.append(s.substr(start, i - start));
      } else {
        out += "\xEF\xBF\xBD";
      }
      continue;
    }
    ++i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

namespace {

// Templated so that a float gets the shortest digits that identify it as a float: 0.1f gives 0.1,
// while widening to double first would give 0.10000000149011612.
template <class F>
void append_floating(std::string& out, F v) {
  // JSON has no notation for infinities or NaN.
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string_view text(buf, static_cast<std::size_t>(end - buf));
  // to_chars writes "1e+20"; JSON readers accept it, but keep the shorter
  // "1e20" form without the redundant plus sign.
  std::string s;
  s.reserve(text.size() + 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+' && i > 0 && text[i - 1] == 'e') continue;
    s.push_back(text[i]);
  }
  // Keeps whole numbers recognisable as floating point: 3.0 arrives as "3" and leaves as "3.0",
  // while "1e20" already has its exponent and stays.
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  out += s;
}

}  // namespace

void append_double(std::string& out, double v) { append_floating(out, v); }
void append_float(std::string& out, float v) { append_floating(out, v); }

void Writer::newline_indent(std::size_t depth) {
  out_.push_back('\n');
  out_.append(depth * 2, ' ');
}

void Writer::before_value() {
  // key() has already written the separator and indentation for this member, so its value follows
  // the colon directly.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (stack_.empty()) return;
  Level& top = stack_.back();
  if (!top.empty) out_.push_back(',');
  if (style_ == Style::Indented) newline_indent(stack_.size());
  top.empty = false;
}

void Writer::begin_object() {
  before_value();
  out_.push_back('{');
  stack_.push_back({true});
}

void Writer::end_object() {
  const bool empty = stack_.back().empty;
  stack_.pop_back();
  // The level is popped first, so the closing brace lines up with the line that opened it; an
  // empty object stays "{}".
  if (style_ == Style::Indented && !empty) newline_indent(stack_.size());
  out_.push_back('}');
}

void Writer::begin_array() {
  before_value();
  out_.push_back('[');
  stack_.push_back({false});
}

void Writer::end_array() {
  const bool empty = stack_.back().empty;
  stack_.pop_back();
  if (style_ == Style::Indented && !empty) newline_indent(stack_.size());
  out_.push_back(']');
}

void Writer::key(std::string_view name) {
  before_value();
  append_escaped(out_, name);
  out_ += style_ == Style::Indented ? ": " : ":";
  after_key_ = true;
}

void Writer::value(std::string_view s) {
  before_value();
  append_escaped(out_, s);
}

void Writer::value(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void Writer::value(std::int64_t v) {
  before_value();
  // The longest 64-bit values take 20 characters, sign included, so the conversion cannot run out
  // of room.
  char buf[24];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, end);
}

void Writer::value(std::uint64_t v) {
  before_value();
  char buf[24];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, end);
}

void Writer::value(double v) {
  before_value();
  append_double(out_, v);
}

void Writer::value(float v) {
  before_value();
  append_float(out_, v);
}

void Writer::null() {
  before_value();
  out_ += "null";
}

// The text is copied unescaped and unchecked, so it must be one complete JSON value; its own line
// breaks are not re-indented.
void Writer::raw(std::string_view json) {
  before_value();
  out_ += json;
}

}  // namespace pelvorn::json
