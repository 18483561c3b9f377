#pragma once
// The file names of the elevated helper's executable.

#include <span>
#include <string_view>

namespace pelvorn::platform {

// The helper executable's names, tried in this order beside `pelvorn`
// ("pelvorn-helper.exe" and the two target-named builds on Windows,
// "pelvorn-helper" on Linux). The first is the image name a kill addresses.
std::span<const std::string_view> helper_executable_names();

}  // namespace pelvorn::platform
