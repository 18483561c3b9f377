#pragma once
// Streaming JSON writer. Members come out in the order they are written, so
// a record's writer fixes its member order; absent optionals are written as
// null. Two forms: compact (no white space) and indented (two blanks per
// level, "name": value, one member per line).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelvorn::json {

enum class Style { Compact, Indented };

// Appends s as a JSON string literal (quotes included).
void append_escaped(std::string& out, std::string_view s);
// Shortest text that reads back to the same double; integral values keep a
// ".0" so they stay floating-point. NaN and infinities have no JSON form and
// are written as null.
void append_double(std::string& out, double v);
// The same for a 32-bit float: the shortest text that reads back to the same
// float (0.1f is written 0.1, not 0.10000000149011612).
void append_float(std::string& out, float v);

class Writer {
 public:
  explicit Writer(Style style = Style::Compact) : style_(style) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);

  void value(std::string_view s);
  void value(const std::string& s) { value(std::string_view(s)); }
  void value(const char* s) { value(std::string_view(s)); }
  void value(bool b);
  void value(std::int64_t v);
  void value(std::uint64_t v);
  void value(std::int32_t v) { value(static_cast<std::int64_t>(v)); }
  void value(std::uint32_t v) { value(static_cast<std::uint64_t>(v)); }
  void value(std::uint16_t v) { value(static_cast<std::uint64_t>(v)); }
  void value(std::uint8_t v) { value(static_cast<std::uint64_t>(v)); }
  void value(double v);
  void value(float v);
  void null();
  // Appends an already-encoded JSON value as it is.
  void raw(std::string_view json);

  template <class T>
  void value(const std::optional<T>& v) {
    if (v) {
      value(*v);
    } else {
      null();
    }
  }

  template <class T>
  void member(std::string_view name, const T& v) {
    key(name);
    value(v);
  }

  // Room for n bytes of text, so a long answer is not copied as it grows.
  void reserve(std::size_t n) { out_.reserve(n); }

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  struct Level {
    bool is_object;
    bool empty = true;
  };
  void before_value();
  void newline_indent(std::size_t depth);

  Style style_;
  std::string out_;
  std::vector<Level> stack_;
  bool after_key_ = false;
};

// Records may describe their members once in a field table
// (core/json_record.hpp); their writer then comes from that table.
template <class T>
struct Tag {};
template <class T>
concept DescribedRecord = requires { json_record(Tag<T>{}); };
template <DescribedRecord T>
void write_record(Writer& w, const T& v);

}  // namespace pelvorn::json

namespace pelvorn {

// Every record type provides `void write_json(json::Writer&, const T&)`,
// found by argument-dependent lookup, or a field table. These write records
// with a table, and lists.
template <json::DescribedRecord T>
void write_json(json::Writer& w, const T& v) {
  json::write_record(w, v);
}

template <class T>
void write_json(json::Writer& w, const std::vector<T>& items) {
  w.begin_array();
  for (const auto& item : items) write_json(w, item);
  w.end_array();
}

template <class T>
std::string to_json(const T& v, json::Style style = json::Style::Compact) {
  json::Writer w(style);
  write_json(w, v);
  return w.take();
}

}  // namespace pelvorn
