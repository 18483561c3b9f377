#pragma once
// Declaring a record's JSON form once, for writing and for strict reading.
//
// A record lists its members, in JSON order, in one function found by
// argument-dependent lookup:
//
//   constexpr auto json_record(json::Tag<FirewallSettings>) {
//     return json::record("FirewallSettings",
//                         json::field("mode", &FirewallSettings::mode),
//                         json::field("profile", &FirewallSettings::profile));
//   }
//
// and an enumeration its JSON names, in ordinal order:
//
//   constexpr auto json_enum(json::Tag<RuleAction>) { return json::names("allow", "block", "ask"); }
//
// Writing (`write_json`, `to_json`) then puts out every member in that order,
// absent optionals as null. Reading (`json::read<T>(text)`) accepts the
// record as an object, whose keys may come in any order (unknown keys are
// skipped, a known key twice is an error), or as an array of the member
// values in table order. Members are required unless they are std::optional
// (may be left out of the object form, or be null) or marked `.or_default()`
// (may be left out of either form; the member keeps the value a
// value-initialised record holds).
//
// Error texts: "missing field `x`", "duplicate field `x`", "invalid type:
// <found>, expected struct T", "invalid length N, expected struct T with M
// elements", "unknown variant `x`, expected one of `a`, `b`", each followed by
// the position (see json_reader.hpp).

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json_reader.hpp"
#include "core/json_writer.hpp"

namespace pelvorn::json {

// ---- enumerations ---------------------------------------------------------

template <std::size_t N>
struct Names {
  std::array<std::string_view, N> names;
  // Besides "name", the object {"name": null} is accepted; with this set
  // also {"name": {}}.
  bool unit_may_be_empty_map = false;

  constexpr Names accepting_empty_map() const {
    Names n = *this;
    n.unit_may_be_empty_map = true;
    return n;
  }
};

template <class... S>
constexpr Names<sizeof...(S)> names(S... s) {
  return {{std::string_view(s)...}};
}

template <class E>
concept NamedEnum = std::is_enum_v<E> && requires { json_enum(Tag<E>{}); };

template <NamedEnum E>
const auto& enum_info() {
  static constexpr auto info = json_enum(Tag<E>{});
  return info;
}

// The JSON name of an enumeration value.
template <NamedEnum E>
std::string_view enum_name(E v) {
  const auto& n = enum_info<E>().names;
  const auto i = static_cast<std::size_t>(v);
  return i < n.size() ? n[i] : std::string_view{};
}

// ---- records --------------------------------------------------------------

template <class T, class M>
struct Field {
  std::string_view name;
  M T::*member;
  bool or_default_ = false;

  // The member may be left out (object and array form) and then keeps its
  // initial value.
  constexpr Field or_default() const {
    Field f = *this;
    f.or_default_ = true;
    return f;
  }
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view name, M T::*member) {
  return {name, member};
}

template <class T, class... F>
struct Record {
  std::string_view name;
  std::tuple<F...> fields;
  static constexpr std::size_t size = sizeof...(F);
};

template <class T, class... M>
constexpr Record<T, Field<T, M>...> record(std::string_view name, Field<T, M>... fields) {
  return {name, {fields...}};
}

template <DescribedRecord T>
const auto& record_info() {
  static constexpr auto info = json_record(Tag<T>{});
  return info;
}

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

template <class Fn, class... F>
void for_each_field(const std::tuple<F...>& fields, Fn&& fn) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (fn(std::get<I>(fields), std::integral_constant<std::size_t, I>{}), ...);
  }(std::index_sequence_for<F...>{});
}

// Calls fn(field) for the field at runtime index i.
template <class Fn, class... F>
bool with_field(const std::tuple<F...>& fields, std::size_t i, Fn&& fn) {
  bool result = false;
  for_each_field(fields, [&](const auto& f, auto index) {
    if (index() == i) result = fn(f);
  });
  return result;
}

}  // namespace detail

// ---- writing --------------------------------------------------------------

template <class T>
void write_value(Writer& w, const T& v);

template <DescribedRecord T>
void write_record(Writer& w, const T& v) {
  w.begin_object();
  detail::for_each_field(record_info<T>().fields, [&](const auto& f, auto) {
    w.key(f.name);
    write_value(w, v.*(f.member));
  });
  w.end_object();
}

template <class T>
void write_value(Writer& w, const T& v) {
  if constexpr (detail::is_optional<T>::value) {
    if (v) {
      write_value(w, *v);
    } else {
      w.null();
    }
  } else if constexpr (detail::is_vector<T>::value) {
    w.begin_array();
    for (const auto& item : v) write_value(w, item);
    w.end_array();
  } else if constexpr (NamedEnum<T>) {
    w.value(enum_name(v));
  } else if constexpr (DescribedRecord<T>) {
    write_record(w, v);
  } else if constexpr (requires { write_json(w, v); }) {
    write_json(w, v);
  } else {
    w.value(v);
  }
}

// ---- reading --------------------------------------------------------------

template <class T>
bool read_value(Reader& r, T& out);

template <NamedEnum E>
bool read_enum(Reader& r, E& out) {
  const auto& info = enum_info<E>();
  auto lookup = [&](const std::string& text) -> bool {
    for (std::size_t i = 0; i < info.names.size(); ++i) {
      if (info.names[i] == text) {
        out = static_cast<E>(i);
        return true;
      }
    }
    return r.fail_unknown_variant(text, info.names);
  };
  const auto kind = r.peek_kind();
  if (!kind) return false;
  if (*kind == Kind::String) {
    std::string text;
    return r.read_string(text) && lookup(text);
  }
  if (*kind != Kind::Object) return r.fail_invalid_type("string or map");
  // {"name": null}: exactly one key, the name.
  std::string text;
  if (!r.begin_object()) return false;
  if (!r.next_key(text)) return r.failed() ? false : r.fail_invalid_value("map", "map with a single key");
  if (!lookup(text)) return false;
  const auto value_kind = r.peek_kind();
  if (!value_kind) return false;
  if (*value_kind == Kind::Object && info.unit_may_be_empty_map) {
    std::string inner;
    if (!r.begin_object()) return false;
    if (r.next_key(inner)) return r.fail("invalid type: map, expected null or an empty map");
    if (r.failed()) return false;
  } else if (!r.read_null()) {
    return false;
  }
  std::string extra;
  if (r.next_key(extra)) return r.fail_invalid_value("map", "map with a single key");
  return !r.failed();
}

template <DescribedRecord T>
bool read_record(Reader& r, T& out) {
  const auto& rec = record_info<T>();
  using Rec = std::remove_cvref_t<decltype(rec)>;
  const auto expected_length = [&] {
    return "struct " + std::string(rec.name) + " with " + std::to_string(Rec::size) +
           (Rec::size == 1 ? " element" : " elements");
  };
  auto read_member = [&](const auto& f) { return read_value(r, out.*(f.member)); };

  const auto kind = r.peek_kind();
  if (!kind) return false;
  if (*kind == Kind::Array) {
    if (!r.begin_array()) return false;
    std::size_t count = 0;
    bool ended = false;
    bool ok = true;
    detail::for_each_field(rec.fields, [&](const auto& f, auto) {
      if (!ok || ended) {
        if (ok && ended && !f.or_default_) ok = r.fail_invalid_length(count, expected_length());
        return;
      }
      if (r.next_element()) {
        ok = read_member(f);
        ++count;
      } else if (r.failed()) {
        ok = false;
      } else {
        ended = true;
        if (!f.or_default_) ok = r.fail_invalid_length(count, expected_length());
      }
    });
    if (!ok) return false;
    if (ended) return true;
    // More values than members: count them all for the message.
    while (r.next_element()) {
      if (!r.skip_value()) return false;
      ++count;
    }
    if (r.failed()) return false;
    if (count > Rec::size) return r.fail_invalid_length(count, expected_length());
    return true;
  }
  if (*kind != Kind::Object) return r.fail_invalid_type("struct " + std::string(rec.name));

  if (!r.begin_object()) return false;
  std::array<bool, Rec::size> seen{};
  std::string key;
  while (r.next_key(key)) {
    std::size_t index = Rec::size;
    detail::for_each_field(rec.fields, [&](const auto& f, auto i) {
      if (index == Rec::size && f.name == key) index = i();
    });
    if (index == Rec::size) {
      if (!r.skip_value()) return false;
      continue;
    }
    if (seen[index]) return r.fail_duplicate_field(key);
    seen[index] = true;
    if (!detail::with_field(rec.fields, index, read_member)) return false;
  }
  if (r.failed()) return false;
  bool ok = true;
  detail::for_each_field(rec.fields, [&](const auto& f, auto i) {
    using M = std::remove_cvref_t<decltype(out.*(f.member))>;
    if (ok && !seen[i()] && !f.or_default_ && !detail::is_optional<M>::value) ok = r.fail_missing_field(f.name);
  });
  return ok;
}

template <class T>
bool read_value(Reader& r, T& out) {
  if constexpr (detail::is_optional<T>::value) {
    const auto kind = r.peek_kind();
    if (!kind) return false;
    if (*kind == Kind::Null) {
      out.reset();
      return r.read_null();
    }
    return read_value(r, out.emplace());
  } else if constexpr (detail::is_vector<T>::value) {
    out.clear();
    if (!r.begin_array()) return false;
    while (r.next_element()) {
      if (!read_value(r, out.emplace_back())) return false;
    }
    return !r.failed();
  } else if constexpr (NamedEnum<T>) {
    return read_enum(r, out);
  } else if constexpr (DescribedRecord<T>) {
    return read_record(r, out);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return r.read_string(out);
  } else if constexpr (std::is_same_v<T, bool>) {
    return r.read_bool(out);
  } else if constexpr (std::is_integral_v<T>) {
    return r.read_integer(out);
  } else if constexpr (std::is_floating_point_v<T>) {
    double v = 0;
    if (!r.read_double(v)) return false;
    out = static_cast<T>(v);
    return true;
  } else {
    // Own reader of the type, found by argument-dependent lookup.
    return read_json(r, out);
  }
}

// Reads a whole document as one T; only white space may follow it.
template <class T>
std::expected<T, std::string> read(std::string_view document) {
  Reader r(document);
  T value{};
  if (read_value(r, value) && r.finish()) return value;
  return std::unexpected(r.error());
}

}  // namespace pelvorn::json
