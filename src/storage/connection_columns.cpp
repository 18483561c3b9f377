/*
 * Builds the SQL column texts for a connection's values and moves those values into and out of
 * statements. Every function here walks the same field list, so names, definitions, parameters and
 * result columns agree in order. The member's C++ type selects a Stored specialisation, which
 * supplies the column type, the binding and the reading; a field of a type without one does not
 * compile.
 */
#include "storage/connection_columns.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace pelvorn::storage {

namespace {

// How one type of value is stored: its column's type, its bound value and
// its reading. Byte counts are stored as the signed 64-bit value with the
// same bits; a score reads clamped to 0..100.
template <class T>
struct Stored;

// Both types fit in the signed 64-bit value read back, so the narrowing cast returns what bind
// stored.
template <class T>
  requires(std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint16_t>)
struct Stored<T> {
  static constexpr std::string_view type = "INTEGER NOT NULL";
  static StorageResult<void> bind(Statement& s, int i, T v) { return s.bind(i, v); }
  static StorageResult<void> read(const Statement& s, int col, T& out) {
    auto v = s.get<std::int64_t>(col);
    if (!v) return std::unexpected(v.error());
    out = static_cast<T>(*v);
    return {};
  }
};

// The largest count, 2^64 - 1, is stored as -1 and cast back on reading. SQL that compares or sums
// such a column sees counts from 2^63 up as negative.
template <>
struct Stored<std::uint64_t> {
  static constexpr std::string_view type = "INTEGER NOT NULL DEFAULT 0";
  static StorageResult<void> bind(Statement& s, int i, std::uint64_t v) {
    return s.bind(i, static_cast<std::int64_t>(v));
  }
  static StorageResult<void> read(const Statement& s, int col, std::uint64_t& out) {
    auto v = s.get<std::int64_t>(col);
    if (!v) return std::unexpected(v.error());
    out = static_cast<std::uint64_t>(*v);
    return {};
  }
};

// Texts, absent or not, are stored and read as they are.
template <class T>
  requires(std::is_same_v<T, std::string> || std::is_same_v<T, std::optional<std::string>>)
struct Stored<T> {
  static constexpr std::string_view type = std::is_same_v<T, std::string> ? "TEXT NOT NULL" : "TEXT";
  static StorageResult<void> bind(Statement& s, int i, const T& v) { return s.bind(i, v); }
  static StorageResult<void> read(const Statement& s, int col, T& out) {
    auto v = s.get<T>(col);
    if (!v) return std::unexpected(v.error());
    out = std::move(*v);
    return {};
  }
};

// An absent score stays NULL, distinct from 0. The value is read at 64 bits and clamped before
// narrowing: 300 reads as 100, where a bare cast would give 44.
template <>
struct Stored<std::optional<std::uint8_t>> {
  static constexpr std::string_view type = "INTEGER";
  static StorageResult<void> bind(Statement& s, int i, std::optional<std::uint8_t> v) { return s.bind(i, v); }
  static StorageResult<void> read(const Statement& s, int col, std::optional<std::uint8_t>& out) {
    auto v = s.get<std::optional<std::int64_t>>(col);
    if (!v) return std::unexpected(v.error());
    out.reset();
    if (*v) out = static_cast<std::uint8_t>(std::clamp<std::int64_t>(**v, 0, 100));
    return {};
  }
};

// Protocol and direction are stored as their texts.
template <class E>
  requires(std::is_same_v<E, Protocol> || std::is_same_v<E, Direction>)
struct Stored<E> {
  static constexpr std::string_view type = "TEXT NOT NULL";
  static StorageResult<void> bind(Statement& s, int i, E v) { return s.bind(i, to_text(v)); }
  static StorageResult<void> read(const Statement& s, int col, E& out) {
    // The view is parsed at once and not kept, so nothing depends on the statement's text after
    // this call.
    auto v = s.get<std::string_view>(col);
    if (!v) return std::unexpected(v.error());
    if constexpr (std::is_same_v<E, Protocol>) {
      out = parse_protocol(*v);
    } else {
      out = parse_direction(*v);
    }
    return {};
  }
};

// Applying a member pointer yields a reference type, const for a const object; stripping both
// finds the specialisation for the plain type.
template <class T>
using StoredAs = Stored<std::remove_cvref_t<T>>;

}  // namespace

std::string each_connection_column(std::string_view format, std::string_view separator) {
  std::string out;
  for_each_connection_field([&](const auto& field) {
    if (!out.empty()) out += separator;
    for (std::size_t at = 0; at < format.size();) {
      const std::size_t mark = format.find("{}", at);
      // Without a further mark the count is huge and substr stops at the end of the format, so the
      // tail is copied before the loop ends. For pid, "{} = excluded.{}" gives "pid =
      // excluded.pid".
      out += format.substr(at, mark - at);
      if (mark == std::string_view::npos) break;
      out += field.column;
      at = mark + 2;
    }
  });
  return out;
}

const std::string& connection_columns() {
  static const std::string columns = each_connection_column("{}", ", ");
  return columns;
}

const std::string& connection_column_definitions() {
  static const std::string definitions = [] {
    std::string out;
    for_each_connection_field([&](const auto& field) {
      if (!out.empty()) out += ", ";
      out += field.column;
      out += ' ';
      // The operand of decltype is not evaluated: no ConnectionValues is made, only the member's
      // type is used.
      out += StoredAs<decltype(ConnectionValues{}.*field.member)>::type;
    });
    return out;
  }();
  return definitions;
}

const std::string& connections_table_columns() {
  static const std::string columns =
      "(id TEXT PRIMARY KEY NOT NULL, timestamp INTEGER NOT NULL, " + connection_column_definitions() + ")";
  return columns;
}

namespace {

// Runs step(field, column) for every field, its column counted from
// `first`, until a step fails.
template <class Step>
StorageResult<void> each_value_column(int first, Step step) {
  // The walk has no early exit, so after a failure the remaining fields are passed over and the
  // first error is returned.
  StorageResult<void> ok;
  int column = first;
  for_each_connection_field([&](const auto& field) {
    if (ok) ok = step(field, column);
    ++column;
  });
  return ok;
}

}  // namespace

// SQLite numbers parameters from 1 but result columns from 0: with id and timestamp in front,
// `first` is 3 here and 2 when reading.
StorageResult<void> bind_connection_values(Statement& s, int first, const ConnectionValues& v) {
  return each_value_column(first, [&](const auto& field, int i) {
    return StoredAs<decltype(v.*field.member)>::bind(s, i, v.*field.member);
  });
}

// Fields are filled one by one, so after an error `v` may hold a mix of new and earlier values.
StorageResult<void> read_connection_values(const Statement& s, int first, ConnectionValues& v) {
  return each_value_column(first, [&](const auto& field, int col) {
    return StoredAs<decltype(v.*field.member)>::read(s, col, v.*field.member);
  });
}

}  // namespace pelvorn::storage
