#pragma once
// Reads the values of one key out of a compact JSON answer, in order, as
// their raw text (strings keep their quotes), for tests that check a field
// across a list of records.

#include <string>
#include <string_view>
#include <vector>

namespace pelvorn::commands {

inline std::vector<std::string> field_values(std::string_view json, std::string_view key) {
  std::vector<std::string> out;
  const std::string needle = "\"" + std::string(key) + "\":";
  for (auto p = json.find(needle); p != std::string_view::npos; p = json.find(needle, p + 1)) {
    const auto start = p + needle.size();
    auto end = start;
    if (end < json.size() && json[end] == '"') {
      for (++end; end < json.size() && json[end] != '"'; ++end) {
        if (json[end] == '\\') ++end;
      }
      ++end;
    } else {
      while (end < json.size() && json[end] != ',' && json[end] != '}' && json[end] != ']') ++end;
    }
    out.emplace_back(json.substr(start, end - start));
  }
  return out;
}

}  // namespace pelvorn::commands
