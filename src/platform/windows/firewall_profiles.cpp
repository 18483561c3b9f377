/*
 * Reads a firewall profile's EnableFirewall value from the registry: nonzero is on, zero is off,
 * and nullopt means the key or value could not be read.
 */
#include "platform/firewall_profiles.hpp"

#include <windows.h>

#include <string>

namespace pelvorn::platform {

std::optional<bool> firewall_profile_enabled(std::string_view profile_key) {
  std::wstring path = L"SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy\\";
  path.append(profile_key.begin(), profile_key.end());  // the key names are ASCII
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  DWORD value = 0;
  DWORD size = sizeof value;
  const LSTATUS read = RegQueryValueExW(key, L"EnableFirewall", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
  // Closing before the result is checked releases the key on both returns below.
  RegCloseKey(key);
  if (read != ERROR_SUCCESS) return std::nullopt;
  return value != 0;
}

}  // namespace pelvorn::platform
