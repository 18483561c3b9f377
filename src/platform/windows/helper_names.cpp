/*
 * Gives a fixed list of three helper file names, held in static storage so that the returned span
 * stays valid.
 */
#include "platform/helper_names.hpp"

namespace pelvorn::platform {

std::span<const std::string_view> helper_executable_names() {
  static constexpr std::string_view kNames[] = {"pelvorn-helper.exe", "pelvorn-helper-x86_64-pc-windows-msvc.exe",
                                                "pelvorn-helper-aarch64-pc-windows-msvc.exe"};
  return kNames;
}

}  // namespace pelvorn::platform
