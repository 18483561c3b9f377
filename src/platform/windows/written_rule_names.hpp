#pragma once
// The firewall's written rule names as a REG_MULTI_SZ value, one name a
// string. A value is replaced in one registry change, so a crash leaves the
// old or the new list.

#include <windows.h>

#include <memory>
#include <string>

#include "platform/firewall_rules.hpp"

namespace pelvorn::platform::windows {

inline constexpr const wchar_t* kWrittenNamesKeyPath = L"SOFTWARE\\Pelvorn";
inline constexpr const wchar_t* kWrittenNamesValue = L"FirewallRuleNames";

// The key is created when missing, with the access of its parent (under
// HKEY_LOCAL_MACHINE\SOFTWARE: read for users, change for administrators).
std::unique_ptr<WrittenRuleNames> registry_written_names(HKEY root, std::wstring key_path, std::wstring value_name);

}  // namespace pelvorn::platform::windows
