/*
 * Names the platform for this build: an enumerator, a lower-case id and a display name.
 */
#include "platform/system_name.hpp"

namespace pelvorn::platform {

OperatingSystem this_system() { return OperatingSystem::Windows; }

std::string_view system_id() { return "windows"; }

std::string_view system_display_name() { return "Windows"; }

}  // namespace pelvorn::platform
