#pragma once
// Whether the system firewall is on for one of its profiles.
//
// Windows: the DWORD value "EnableFirewall" of the profile's key under
// HKLM "SYSTEM\CurrentControlSet\Services\SharedAccess\Parameters\FirewallPolicy"
// (the value's type is not examined; 4 bytes are read). Linux: the firewall there is a
// stand-in that records rules without profiles, so there is no answer.

#include <optional>
#include <string_view>

namespace pelvorn::platform {

// profile_key: "DomainProfile", "StandardProfile" or "PublicProfile". None
// when the key or the value cannot be read; true for any value but 0.
std::optional<bool> firewall_profile_enabled(std::string_view profile_key);

}  // namespace pelvorn::platform
