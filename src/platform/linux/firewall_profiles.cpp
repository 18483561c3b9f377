/*
 * Answers every profile with no value, neither enabled nor disabled.
 */
#include "platform/firewall_profiles.hpp"

namespace pelvorn::platform {

std::optional<bool> firewall_profile_enabled(std::string_view) { return std::nullopt; }

}  // namespace pelvorn::platform
