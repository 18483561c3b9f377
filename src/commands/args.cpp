#include "commands/args.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <map>

#include "core/json_reader.hpp"
#include "core/text.hpp"
#include "core/visible_text.hpp"

namespace pelvorn::commands {

namespace {

std::string invalid(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid argument `" + std::string(key) + "` of command " + std::string(command) + ": " + std::string(reason);
}

// Reads one value of the given type at the reader's position.
bool read_value(json::Reader& r, ArgType type, ArgValue& out) {
  switch (type) {
    case ArgType::Text:
    case ArgType::Name: {
      std::string s;
      if (!r.read_string(s)) return false;
      out = std::move(s);
      return true;
    }
    case ArgType::Flag: {
      bool b = false;
      if (!r.read_bool(b)) return false;
      out = b;
      return true;
    }
    case ArgType::U8:
    case ArgType::U16:
    case ArgType::U32:
    case ArgType::U64: {
      std::uint64_t v = 0;
      const std::pair<std::uint64_t, std::string_view> limits[] = {
          {std::numeric_limits<std::uint8_t>::max(), "an unsigned 8-bit integer"},
          {std::numeric_limits<std::uint16_t>::max(), "an unsigned 16-bit integer"},
          {std::numeric_limits<std::uint32_t>::max(), "an unsigned 32-bit integer"},
          {std::numeric_limits<std::uint64_t>::max(), "an unsigned 64-bit integer"},
      };
      const auto& [max, name] = limits[static_cast<int>(type) - static_cast<int>(ArgType::U8)];
      if (!r.read_unsigned(v, max, name)) return false;
      out = v;
      return true;
    }
    case ArgType::I64: {
      std::int64_t v = 0;
      if (!r.read_signed(v, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                         "a signed 64-bit integer")) {
        return false;
      }
      out = v;
      return true;
    }
    case ArgType::F64: {
      double d = 0;
      if (!r.read_double(d)) return false;
      out = d;
      return true;
    }
    case ArgType::TextList:
    case ArgType::NameList: {
      std::vector<std::string> list;
      if (!r.begin_array()) return false;
      while (r.next_element()) {
        std::string s;
        if (!r.read_string(s)) return false;
        list.push_back(std::move(s));
      }
      if (r.failed()) return false;
      out = std::move(list);
      return true;
    }
  }
  return false;
}

// The white space around a name is trimmed by the commands that take one
// (a tab or line feed there is harmless); inside it, every character that
// would hide, move or forge text counts: controls, bidi marks, overrides
// and isolates, zero-width characters, the byte order mark. A name with one
// would be stored, synced and shown to the user as something it is not
// ("good" U+202E "gpj.exe" reads "goodexe.jpg"); no real program needs one.
// The answer names it in its written-out form ("U+202E", "\n").
std::optional<std::string> hidden_in(std::string_view s) { return text::first_hidden(text::trim(s)); }

std::string hidden_problem(std::string_view what, const std::string& hidden) {
  return std::string(what) + " holds a control, bidi or invisible character (" + hidden + ")";
}

std::optional<std::string> name_problem(ArgType type, const ArgValue& value) {
  if (type == ArgType::Name) {
    if (auto hidden = hidden_in(std::get<std::string>(value))) return hidden_problem("the name", *hidden);
  } else if (type == ArgType::NameList) {
    const auto& list = std::get<std::vector<std::string>>(value);
    if (list.size() > kMaxNameListLength) {
      return "the list holds " + std::to_string(list.size()) + " names, more than " +
             std::to_string(kMaxNameListLength);
    }
    for (const auto& s : list) {
      if (auto hidden = hidden_in(s)) return hidden_problem("a name in the list", *hidden);
    }
  }
  return std::nullopt;
}

// Names, paths and every other text reach C interfaces and the file system,
// which end a text at its first NUL: a check of the text before the NUL
// would pass what is then used whole.
bool holds_nul(const ArgValue& value) {
  if (const auto* s = std::get_if<std::string>(&value)) return s->find('\0') != std::string::npos;
  if (const auto* list = std::get_if<std::vector<std::string>>(&value)) {
    for (const auto& s : *list) {
      if (s.find('\0') != std::string::npos) return true;
    }
  }
  return false;
}

// The reader's error without its " at line L column C" position, which
// means nothing to the page.
std::string reason_of(const json::Reader& r) {
  std::string e = r.error();
  if (const auto at = e.rfind(" at line "); at != std::string::npos) e.resize(at);
  return e;
}

}  // namespace

std::expected<Args, std::string> decode_args(std::string_view command, std::span<const ArgSpec> specs,
                                             std::string_view json) {
  // Where each key's value starts; the values are read later, in the
  // command's own order.
  json::Reader r(json);
  std::map<std::string, json::Reader::Mark, std::less<>> values;
  if (!r.begin_object()) {
    return std::unexpected("invalid arguments of command " + std::string(command) + ": " + reason_of(r));
  }
  std::string key;
  while (r.next_key(key)) {
    values.insert_or_assign(key, r.mark());
    if (!r.skip_value()) break;
  }
  if (r.failed() || !r.finish()) {
    return std::unexpected("invalid arguments of command " + std::string(command) + ": " + reason_of(r));
  }

  std::vector<ArgValue> decoded(specs.size());
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const ArgSpec& arg = specs[i];
    const auto it = values.find(arg.key);
    bool absent = it == values.end();
    if (!absent) {
      json::Reader v(json);
      v.rewind(it->second);
      if (v.peek_kind() == json::Kind::Null) {
        absent = true;
      } else if (!read_value(v, arg.type, decoded[i])) {
        return std::unexpected(invalid(command, arg.key, reason_of(v)));
      } else if (holds_nul(decoded[i])) {
        return std::unexpected(invalid(command, arg.key, "the text holds a NUL character"));
      } else if (auto problem = name_problem(arg.type, decoded[i])) {
        return std::unexpected(invalid(command, arg.key, *problem));
      }
    }
    if (absent && arg.required) {
      return std::unexpected("command " + std::string(command) + " is missing its required argument `" +
                             std::string(arg.key) + "`");
    }
  }
  return Args(specs, std::move(decoded));
}

}  // namespace pelvorn::commands
