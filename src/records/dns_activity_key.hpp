#pragma once
// The id of a DNS activity row: process name and remote name, both with
// their ASCII letters lower-cased, joined by ":".

#include <string>
#include <string_view>

#include "core/text.hpp"

namespace pelvorn {

inline std::string dns_activity_key(std::string_view first, std::string_view second) {
  std::string key = text::ascii_lower(first);
  key += ':';
  key += text::ascii_lower(second);
  return key;
}

}  // namespace pelvorn
