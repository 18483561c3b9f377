/*
 * Gives the fixed value, id and display name by which the program knows Linux.
 */
#include "platform/system_name.hpp"

namespace pelvorn::platform {

OperatingSystem this_system() { return OperatingSystem::Linux; }

std::string_view system_id() { return "linux"; }

std::string_view system_display_name() { return "Linux"; }

}  // namespace pelvorn::platform
