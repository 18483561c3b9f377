#pragma once
// A path as the UTF-8 text the program's interfaces take.

#include <filesystem>
#include <string>

namespace pelvorn::testing {

inline std::string utf8_path(const std::filesystem::path& p) {
  const auto u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}

}  // namespace pelvorn::testing
