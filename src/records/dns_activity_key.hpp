#pragma once
// The id of a DNS activity row: process name and remote name, both with
// their ASCII letters lower-cased, joined by ":".

#include <string>
#include <string_view>

#include "core/text.hpp"

namespace pelvorn {

// The id written into `key`, which keeps its storage for the next one.
inline void assign_dns_activity_key(std::string& key, std::string_view first, std::string_view second) {
  const auto append_lower = [&key](std::string_view s) {
    for (const char c : s) key += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  key.clear();
  key.reserve(first.size() + 1 + second.size());
  append_lower(first);
  key += ':';
  append_lower(second);
}

inline std::string dns_activity_key(std::string_view first, std::string_view second) {
  std::string key;
  assign_dns_activity_key(key, first, second);
  return key;
}

}  // namespace pelvorn
