// Fuzzes the page's invoke path as the shell runs it: the nesting check
// that comes before any parsing, then every argument table of the command
// table, against nlohmann-json as the reference reading.
//
// - `json_nested_deeper_than` agrees with the real nesting of every
//   document the reference reads, at 0, 1, 3 and 127 levels;
// - an argument a command's table decoded equals what the reference reads
//   under that key (the last of repeated keys, as both take): a text, flag,
//   integer, number or list of texts; an integer of the reference that is
//   negative or a fraction never passes as unsigned, and nothing passes
//   beyond its width;
// - a required argument the reference does not have (or has as null)
//   never decodes;
// - a name or path holds no control character inside the white space
//   around it, and a list of them is no longer than the bound.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/args.hpp"
#include "commands/dispatch.hpp"
#include "core/text.hpp"
#include <nlohmann/json.hpp>
#include "shell/page_bridge.hpp"

namespace {

using nlohmann::json;
using pelvorn::commands::ArgSpec;
using pelvorn::commands::ArgType;
using pelvorn::commands::Args;

// Nesting of a value: 0 for a scalar, 1 for an array or object of scalars.
// Without recursion: the documents may nest thousands of levels.
std::size_t nesting(const json& root) {
  std::size_t deepest = 0;
  std::vector<std::pair<const json*, std::size_t>> stack{{&root, 0}};
  while (!stack.empty()) {
    auto [v, depth] = stack.back();
    stack.pop_back();
    if (!v->is_array() && !v->is_object()) continue;
    deepest = std::max(deepest, depth + 1);
    for (const auto& child : *v) stack.emplace_back(&child, depth + 1);
  }
  return deepest;
}

// Inside the white space around it, which the commands trim.
bool has_control(const std::string& s) {
  for (char c : pelvorn::text::trim(s)) {
    if (static_cast<unsigned char>(c) < 0x20) return true;
  }
  return false;
}

std::uint64_t width_max(ArgType t) {
  switch (t) {
    case ArgType::U8: return std::numeric_limits<std::uint8_t>::max();
    case ArgType::U16: return std::numeric_limits<std::uint16_t>::max();
    case ArgType::U32: return std::numeric_limits<std::uint32_t>::max();
    default: return std::numeric_limits<std::uint64_t>::max();
  }
}

[[noreturn]] void fail() { __builtin_trap(); }

void check_argument(const ArgSpec& spec, const Args& args, const json& object) {
  const auto it = object.find(std::string(spec.key));
  const bool absent = it == object.end() || it->is_null();
  switch (spec.type) {
    case ArgType::Text:
    case ArgType::Name: {
      const auto v = args.text(spec.key);
      if (absent != !v) fail();
      if (!v) return;
      if (!it->is_string() || it->get<std::string>() != *v) fail();
      if (spec.type == ArgType::Name && has_control(*v)) fail();
      return;
    }
    case ArgType::Flag: {
      const auto v = args.flag(spec.key);
      if (absent != !v) fail();
      if (v && (!it->is_boolean() || it->get<bool>() != *v)) fail();
      return;
    }
    case ArgType::U8:
    case ArgType::U16:
    case ArgType::U32:
    case ArgType::U64: {
      const auto v = args.unsigned_int(spec.key);
      if (absent != !v) fail();
      if (!v) return;
      // A negative integer is number_integer to the reference, a fraction
      // number_float: neither may pass.
      if (!it->is_number_unsigned() && !(it->is_number_integer() && it->get<std::int64_t>() >= 0)) fail();
      if (it->get<std::uint64_t>() != *v || *v > width_max(spec.type)) fail();
      return;
    }
    case ArgType::I64: {
      const auto v = args.signed_int(spec.key);
      if (absent != !v) fail();
      if (!v) return;
      if (it->is_number_float() || !it->is_number_integer()) fail();
      if (it->is_number_unsigned() && it->get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max()) fail();
      if (it->get<std::int64_t>() != *v) fail();
      return;
    }
    case ArgType::F64: {
      const auto v = args.number(spec.key);
      if (absent != !v) fail();
      if (!v) return;
      if (!it->is_number() || it->get<double>() != *v) fail();
      return;
    }
    case ArgType::TextList:
    case ArgType::NameList: {
      const auto v = args.text_list(spec.key);
      if (absent != !v) fail();
      if (!v) return;
      if (!it->is_array() || it->size() != v->size()) fail();
      for (std::size_t i = 0; i < v->size(); ++i) {
        const json& e = (*it)[i];
        if (!e.is_string() || e.get<std::string>() != (*v)[i]) fail();
        if (spec.type == ArgType::NameList && has_control((*v)[i])) fail();
      }
      if (spec.type == ArgType::NameList && v->size() > pelvorn::commands::kMaxNameListLength) fail();
      return;
    }
  }
}

// One command of each argument table. Commands that share a table (twenty
// take none, eight only a limit) decode alike: the command's name shows
// only in the rejection text, so a second decode of the same table checks
// nothing new and only halves the runs.
const std::vector<const pelvorn::commands::CommandSpec*>& one_command_per_table() {
  static const auto commands = [] {
    std::vector<const pelvorn::commands::CommandSpec*> out;
    for (const auto& command : pelvorn::commands::command_table()) {
      const bool seen = std::any_of(out.begin(), out.end(), [&](const auto* c) {
        return c->args.data() == command.args.data() && c->args.size() == command.args.size();
      });
      if (!seen) out.push_back(&command);
    }
    return out;
  }();
  return commands;
}

}  // namespace

// Each input makes many small allocations (the decoded texts and
// the rejection texts of every table). With ASan's default 256 MB quarantine
// nearly every one lands on a page not touched since the last cycle, and the
// page faults took most of a run. 4 MB still holds what many inputs free,
// so a use after free within one input is still caught (measured
// 2026-12-17, 30,000 runs from one corpus: 7.4-8.4 s against 18.4-18.6 s
// with the default quarantine, and 20-23 s with the default and every
// command decoded; load 12-18).
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=4"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view doc(reinterpret_cast<const char*>(data), size);
  // Without exceptions: most inputs are not JSON, and a throw per input
  // costs more than the rest of the run.
  std::optional<json> reference = json::parse(doc, nullptr, false);
  if (reference->is_discarded()) reference.reset();
  // The reference stops at a raw NUL byte as at the end of the input,
  // where the nesting check (and the strict reader) go on; a page's
  // message never holds one.
  if (!reference || doc.find('\0') != std::string_view::npos) {
    // Nothing to compare; the check and every table still run on it.
    (void)pelvorn::shell::json_nested_deeper_than(doc, pelvorn::shell::kMaxArgumentDepth);
    for (const auto* command : one_command_per_table()) {
      (void)pelvorn::commands::decode_args(command->name, command->args, doc);
    }
    return 0;
  }
  const std::size_t depth = nesting(*reference);
  for (std::size_t levels : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{127}}) {
    if (pelvorn::shell::json_nested_deeper_than(doc, levels) != (depth > levels)) fail();
  }
  // The shell refuses deeper messages before they reach the tables.
  if (depth > pelvorn::shell::kMaxArgumentDepth) return 0;
  for (const auto* command : one_command_per_table()) {
    auto args = pelvorn::commands::decode_args(command->name, command->args, doc);
    if (!reference->is_object()) {
      if (args) fail();
      continue;
    }
    if (!args) continue;
    for (const ArgSpec& spec : command->args) check_argument(spec, *args, *reference);
  }
  return 0;
}
