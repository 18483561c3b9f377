#pragma once
// UTF-8 <-> UTF-16 for the Win32 and WebView2 calls of the shell.

#include <string>
#include <string_view>

#include "core/text.hpp"

namespace pelvorn::shell::win {

inline std::wstring to_wide(std::string_view s) {
  const std::u16string u = text::utf8_to_utf16(s);
  return std::wstring(u.begin(), u.end());
}

inline std::string from_wide(std::wstring_view s) {
  return text::utf16_to_utf8(std::u16string(s.begin(), s.end()));
}

}  // namespace pelvorn::shell::win
