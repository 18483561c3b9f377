#pragma once
// Strict pull reader for JSON documents.
//
// The reader walks one document token by token and stops at the first
// problem, keeping its description together with the line (from 1) and the
// column (bytes into that line) where reading stopped:
// "missing field `version` at line 1 column 17". After an error every call
// returns false and the first error stays.
//
// Records are usually read through the field tables of core/json_record.hpp;
// this header is the layer below, for messages that need custom rules.
//
// What it accepts: RFC 8259 JSON in UTF-8, with blanks, tabs, carriage
// returns and line feeds between tokens; arrays and objects nested at most
// 127 levels deep (skipped values included).

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pelvorn::json {

// The kind of a value, as told by its first byte.
enum class Kind { Null, Boolean, Number, String, Array, Object };

class Reader {
 public:
  static constexpr int kMaxDepth = 127;

  explicit Reader(std::string_view document) : doc_(document) {}

  bool failed() const { return failed_; }
  // The full error text ("<description> at line L column C"); empty while
  // nothing failed.
  const std::string& error() const { return error_; }

  // Kind of the next value, after white space. At the end of the input, or
  // at a byte that starts no value, the reader fails and gives nothing.
  std::optional<Kind> peek_kind();

  // Objects: begin_object() consumes '{'; then `while (next_key(key))` reads
  // each key and the ':' after it, and the caller must read or skip the
  // value. next_key gives false at the closing '}' (consumed) and on error:
  // check failed() after the loop.
  bool begin_object();
  bool next_key(std::string& key);
  // Arrays: begin_array() consumes '['; next_element() gives true when a
  // value follows, false at the closing ']' (consumed) or on error.
  bool begin_array();
  bool next_element();

  // Scalars, each checking the JSON kind (an error names `expected`).
  bool read_null();
  bool read_bool(bool& out);
  bool read_string(std::string& out);
  // A JSON integer (no fraction, no exponent) within [min, max].
  bool read_signed(std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view expected);
  bool read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view expected);
  // Any JSON number.
  bool read_double(double& out);

  template <std::integral T>
  bool read_integer(T& out) {
    if constexpr (std::is_signed_v<T>) {
      std::int64_t v = 0;
      if (!read_signed(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), integer_name<T>()))
        return false;
      out = static_cast<T>(v);
    } else {
      std::uint64_t v = 0;
      if (!read_unsigned(v, std::numeric_limits<T>::max(), integer_name<T>())) return false;
      out = static_cast<T>(v);
    }
    return true;
  }

  // Reads and drops one value of any kind (syntax still checked).
  bool skip_value();
  // Only white space may follow the value read; else "trailing characters".
  bool finish();

  // Position, to come back to a value that was skipped (a member whose
  // meaning depends on a later member).
  struct Mark {
    std::size_t offset;
    int depth;
  };
  Mark mark() const { return {pos_, depth_}; }
  void rewind(Mark m) {
    pos_ = m.offset;
    depth_ = m.depth;
  }

  // Failures in the common wording; each returns false. The position is
  // where reading stands, except for the duplicate key, which is reported
  // just after that key.
  bool fail(std::string_view description);
  bool fail_missing_field(std::string_view name);
  bool fail_duplicate_field(std::string_view name);
  bool fail_unknown_variant(std::string_view received, std::span<const std::string_view> expected);
  bool fail_invalid_length(std::size_t length, std::string_view expected);
  // Reads the next value's head to describe what was found: "invalid type:
  // string \"x\", expected <expected>".
  bool fail_invalid_type(std::string_view expected);
  bool fail_invalid_value(std::string_view received, std::string_view expected);

 private:
  template <class T>
  static constexpr std::string_view integer_name() {
    constexpr bool s = std::is_signed_v<T>;
    switch (sizeof(T)) {
      case 1: return s ? "a signed 8-bit integer" : "an unsigned 8-bit integer";
      case 2: return s ? "a signed 16-bit integer" : "an unsigned 16-bit integer";
      case 4: return s ? "a signed 32-bit integer" : "an unsigned 32-bit integer";
      default: return s ? "a signed 64-bit integer" : "an unsigned 64-bit integer";
    }
  }

  struct Number {
    std::string_view text;
    bool is_integer;
  };

  void skip_ws();
  bool at_end() const { return pos_ >= doc_.size(); }
  bool fail_at(std::size_t pos, std::string_view description);
  bool eof_error(std::string_view what);
  bool enter();
  bool parse_string(std::string& out);
  bool parse_number(Number& out);
  bool parse_literal(std::string_view word);
  bool parse_hex4(std::uint32_t& out);
  // Consumes the next value's head and describes it ("integer `5`", "map").
  std::optional<std::string> describe_next();
  bool type_error(std::string_view expected);

  std::string_view doc_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  std::size_t key_end_ = 0;
  bool failed_ = false;
  std::string error_;
};

}  // namespace pelvorn::json
