#pragma once
// The operating system this program is built for, and its names.

#include <string_view>

namespace pelvorn::platform {

enum class OperatingSystem { Linux, Windows };

OperatingSystem this_system();

// "linux" or "windows": the system as the program's answers name it.
std::string_view system_id();

// "Linux" or "Windows": the system as people write it.
std::string_view system_display_name();

}  // namespace pelvorn::platform
