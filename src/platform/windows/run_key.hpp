#pragma once
// The autostart entry as a string value of a registry key under
// HKEY_CURRENT_USER; the program's own is the value "Pelvorn" of
// Software\Microsoft\Windows\CurrentVersion\Run.

#include <memory>
#include <string>

#include "platform/autostart.hpp"

namespace pelvorn::platform::windows {

inline constexpr const wchar_t* kRunKeyPath = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const wchar_t* kRunValueName = L"Pelvorn";

// The key must exist: the entry opens it and never creates it.
std::unique_ptr<AutostartEntry> make_run_key_entry(std::wstring key_path, std::wstring value_name);

}  // namespace pelvorn::platform::windows
