/*
 * Shows a fatal error in a message box that blocks the caller until dismissed, unless
 * PELVORN_NO_MESSAGE_BOX is set.
 */
#include "platform/fatal_message.hpp"

#include <windows.h>

#include <cstdlib>

#include "core/text.hpp"

namespace pelvorn::platform {

void show_fatal_message(std::string_view line) {
  if (std::getenv("PELVORN_NO_MESSAGE_BOX")) return;
  const std::u16string text = text::utf8_to_utf16(line);
  MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(text.c_str()), L"Pelvorn", MB_OK | MB_ICONERROR);
}

}  // namespace pelvorn::platform
