/*
 * Writes firewall profile keys into the machine's registry and checks what
 * firewall_profile_enabled reports for each. The values must be written before the reads, and the
 * whole policy key is deleted at the end, so the test runs only where that key can't be opened
 * beforehand.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/firewall_profiles.hpp"

namespace pelvorn::platform {
namespace {

constexpr wchar_t kPolicy[] = L"SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy";

// Writes the three profile keys of the machine (wine's prefix here) and
// takes them away again; a machine that already has them is left alone.
TEST(FirewallProfiles, ReadsEnableFirewallOfEachProfile) {
  HKEY existing = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPolicy, 0, KEY_READ, &existing) == ERROR_SUCCESS) {
    RegCloseKey(existing);
    GTEST_SKIP() << "this machine has its own firewall policy keys";
  }
  // A null value creates the profile's key without EnableFirewall, which sets up the "no value"
  // case. The ASSERT macros return from this lambda only, not from the test.
  const auto set = [](const wchar_t* profile, const DWORD* value) {
    const std::wstring key = std::wstring(kPolicy) + L"\\" + profile;
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    if (value) {
      ASSERT_EQ(RegSetValueExW(k, L"EnableFirewall", 0, REG_DWORD, reinterpret_cast<const BYTE*>(value), sizeof *value),
                ERROR_SUCCESS);
    }
    RegCloseKey(k);
  };
  const DWORD two = 2, zero = 0;
  set(L"StandardProfile", &two);
  set(L"PublicProfile", &zero);
  set(L"DomainProfile", nullptr);

  EXPECT_EQ(firewall_profile_enabled("StandardProfile"), std::optional<bool>(true)) << "any value but 0 is on";
  EXPECT_EQ(firewall_profile_enabled("PublicProfile"), std::optional<bool>(false));
  EXPECT_EQ(firewall_profile_enabled("DomainProfile"), std::nullopt) << "no value";
  EXPECT_EQ(firewall_profile_enabled("NoSuchProfile"), std::nullopt) << "no key";

  // Deletes the policy key together with the three profile keys below it.
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, kPolicy);
}

}  // namespace
}  // namespace pelvorn::platform
