// Fuzzes the strict JSON reader against nlohmann-json as a reference: both
// must accept and refuse the same documents, and an accepted document must
// read to the same value through the reader's typed calls.
//
// Differences the reference is allowed:
// - nesting deeper than the reader's 127 levels (the reader refuses it);
// - a leading UTF-8 byte order mark, which the reference skips and the
//   reader refuses;
// - a NUL byte, where the reference stops reading as at the end of the
//   input (so "4\0x" is 4 to it); the reader refuses every raw NUL.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json_reader.hpp"

namespace {

using nlohmann::json;
using pelvorn::json::Kind;
using pelvorn::json::Reader;

// OutOfRange: read_double refused a number beyond double's range, which the
// syntax walk accepts; TooDeep: the reader's nesting limit, which the
// reference does not have (the rest of the document is then unchecked).
enum class Outcome { Read, Refused, OutOfRange, TooDeep };

struct Walk {
  Reader reader;
  std::string_view doc;
  Outcome outcome = Outcome::Read;
};

std::optional<json> read_number(Walk& w) {
  Reader& r = w.reader;
  const Reader::Mark start = r.mark();
  if (!r.skip_value()) return std::nullopt;
  const std::string_view text = w.doc.substr(start.offset, r.mark().offset - start.offset);
  r.rewind(start);
  const char* const end = text.data() + text.size();
  if (text.find_first_of(".eE") == std::string_view::npos) {
    // Integers within 64 bits are kept exact; larger ones become doubles,
    // as they do in the reference.
    if (text.front() == '-') {
      std::int64_t probe = 0;
      if (std::from_chars(text.data(), end, probe).ec == std::errc{}) {
        std::int64_t v = 0;
        if (!r.read_signed(v, INT64_MIN, INT64_MAX, "an integer")) return std::nullopt;
        return json(v);
      }
    } else {
      std::uint64_t probe = 0;
      if (std::from_chars(text.data(), end, probe).ec == std::errc{}) {
        std::uint64_t v = 0;
        if (!r.read_unsigned(v, UINT64_MAX, "an integer")) return std::nullopt;
        return json(v);
      }
    }
  }
  double v = 0;
  if (!r.read_double(v)) {
    if (r.error().starts_with("number out of range")) w.outcome = Outcome::OutOfRange;
    return std::nullopt;
  }
  return json(v);
}

std::optional<json> read_value(Walk& w) {
  Reader& r = w.reader;
  const auto kind = r.peek_kind();
  if (!kind) return std::nullopt;
  switch (*kind) {
    case Kind::Null:
      if (!r.read_null()) return std::nullopt;
      return json(nullptr);
    case Kind::Boolean: {
      bool b = false;
      if (!r.read_bool(b)) return std::nullopt;
      return json(b);
    }
    case Kind::String: {
      std::string s;
      if (!r.read_string(s)) return std::nullopt;
      return json(std::move(s));
    }
    case Kind::Number:
      return read_number(w);
    case Kind::Array: {
      if (!r.begin_array()) {
        if (r.error().starts_with("recursion limit exceeded")) w.outcome = Outcome::TooDeep;
        return std::nullopt;
      }
      json out = json::array();
      while (r.next_element()) {
        auto item = read_value(w);
        if (!item) return std::nullopt;
        out.push_back(std::move(*item));
      }
      if (r.failed()) return std::nullopt;
      return out;
    }
    case Kind::Object: {
      if (!r.begin_object()) {
        if (r.error().starts_with("recursion limit exceeded")) w.outcome = Outcome::TooDeep;
        return std::nullopt;
      }
      json out = json::object();
      std::string key;
      while (r.next_key(key)) {
        auto item = read_value(w);
        if (!item) return std::nullopt;
        out[key] = std::move(*item);  // a later duplicate wins, as in the reference
      }
      if (r.failed()) return std::nullopt;
      return out;
    }
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view doc(reinterpret_cast<const char*>(data), size);
  Walk walk{Reader(doc), doc};
  auto ours = read_value(walk);
  if (ours && !walk.reader.finish()) ours.reset();
  if (!ours && walk.outcome == Outcome::Read) walk.outcome = Outcome::Refused;

  // The syntax walk alone (which takes any number) must agree with the
  // typed walk wherever that one went to the end.
  Reader syntax(doc);
  const bool syntax_ok = syntax.skip_value() && syntax.finish();
  if ((walk.outcome == Outcome::Read || walk.outcome == Outcome::Refused) && syntax_ok != ours.has_value()) {
    __builtin_trap();
  }

  const json reference = json::parse(doc, nullptr, /*allow_exceptions=*/false);
  if (doc.starts_with("\xEF\xBB\xBF") || doc.find('\0') != std::string_view::npos) {
    if (syntax_ok) __builtin_trap();
    return 0;
  }
  switch (walk.outcome) {
    case Outcome::Read:
      if (reference.is_discarded() || *ours != reference) __builtin_trap();
      break;
    case Outcome::Refused:
      if (!reference.is_discarded()) __builtin_trap();
      break;
    case Outcome::OutOfRange:
      // The reference refuses such a number too ("number overflow").
      if (!reference.is_discarded()) __builtin_trap();
      break;
    case Outcome::TooDeep:
      break;
  }
  return 0;
}
