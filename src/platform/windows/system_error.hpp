#pragma once
// Text of a Windows error: the system's message without its line break, a
// blank and the HRESULT in parentheses, such as
// "Access is denied. (0x80070005)".

#include <windows.h>

#include <string>

namespace pelvorn::platform::windows {

std::string hresult_text(HRESULT hr);
// For a Win32 error code (GetLastError()).
std::string win32_error_text(DWORD code);
inline std::string last_error_text() { return win32_error_text(GetLastError()); }

}  // namespace pelvorn::platform::windows
