/*
 * Puts a fatal line on standard error, then in an error box that blocks until dismissed, unless
 * PELVORN_NO_MESSAGE_BOX is set.
 */
#include <windows.h>

#include <cstdlib>

#include "app/run.hpp"
#include "app/setup.hpp"
#include "core/text.hpp"

namespace pelvorn::app {

void show_fatal(std::string_view line) {
  print_to_stderr(line);
  if (std::getenv("PELVORN_NO_MESSAGE_BOX")) return;
  const std::u16string text = text::utf8_to_utf16(line);
  MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(text.c_str()), L"Pelvorn", MB_OK | MB_ICONERROR);
}

}  // namespace pelvorn::app
