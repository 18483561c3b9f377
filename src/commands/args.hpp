#pragma once
// Command arguments: each command declares its arguments once (key, type,
// required or optional), and one JSON object is decoded against that table.
// A missing key and null both mean absent; keys no argument uses are
// ignored; integers refuse fractions, negatives where unsigned and values
// beyond their width; texts refuse a NUL character, and the names of
// processes and files any C0 control character inside the white space
// around them (which the commands trim).

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pelvorn::commands {

enum class ArgType {
  Text,       // JSON string
  Flag,       // true or false
  U8,         // integer 0..255
  U16,        // integer 0..65535
  U32,        // integer 0..4294967295
  U64,        // integer 0..2^64-1
  I64,        // signed 64-bit integer
  F64,        // any number
  TextList,   // array of strings
  Name,       // a process name or a file path: a string without controls, bidi or invisible characters
              // inside the white space around it
  NameList,   // array of at most kMaxNameListLength names
};

// The most names one list argument takes: the pages ask about a page of
// programs at a time (a few hundred), and every name costs the command's
// thread a file and cache look-up.
inline constexpr std::size_t kMaxNameListLength = 1000;

struct ArgSpec {
  std::string_view key;
  ArgType type;
  bool required = true;
};

constexpr ArgSpec required(std::string_view key, ArgType type) { return {key, type, true}; }
constexpr ArgSpec optional(std::string_view key, ArgType type) { return {key, type, false}; }

using ArgValue =
    std::variant<std::monostate, std::string, bool, std::uint64_t, std::int64_t, double, std::vector<std::string>>;

// The decoded arguments of one invoke, in the order of the command's table.
class Args {
 public:
  Args(std::span<const ArgSpec> specs, std::vector<ArgValue> values) : specs_(specs), values_(std::move(values)) {}

  std::optional<std::string> text(std::string_view key) const { return get<std::string>(key); }
  std::optional<bool> flag(std::string_view key) const { return get<bool>(key); }
  std::optional<std::uint64_t> unsigned_int(std::string_view key) const { return get<std::uint64_t>(key); }
  std::optional<std::int64_t> signed_int(std::string_view key) const { return get<std::int64_t>(key); }
  std::optional<double> number(std::string_view key) const { return get<double>(key); }
  std::optional<std::vector<std::string>> text_list(std::string_view key) const {
    return get<std::vector<std::string>>(key);
  }

 private:
  template <class T>
  std::optional<T> get(std::string_view key) const {
    for (std::size_t i = 0; i < specs_.size(); ++i) {
      if (specs_[i].key == key) {
        if (const T* v = std::get_if<T>(&values_[i])) return *v;
        return std::nullopt;
      }
    }
    return std::nullopt;
  }
  std::span<const ArgSpec> specs_;
  std::vector<ArgValue> values_;
};

// Decodes `json` (one object) for `command` in the order of `specs`. The
// first argument that fails gives the rejection text.
std::expected<Args, std::string> decode_args(std::string_view command, std::span<const ArgSpec> specs,
                                             std::string_view json);

}  // namespace pelvorn::commands
