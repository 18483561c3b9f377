/*
 * Rebuilds the argument list as UTF-8 from the process's wide command line, leaving main's
 * parameters unused because narrow arguments can lose characters outside the ANSI code page.
 */
#include "platform/program_arguments.hpp"

#include <windows.h>
#include <shellapi.h>

#include <string_view>

#include "core/text.hpp"

namespace pelvorn::platform {

std::vector<std::string> program_arguments(int, char**) {
  std::vector<std::string> args;
  int n = 0;
  if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n)) {
    for (int i = 0; i < n; ++i) {
      std::wstring_view w(wide[i]);
      args.push_back(text::utf16_to_utf8(std::u16string(w.begin(), w.end())));
    }
    // The pointer array and its strings are one block, freed together.
    LocalFree(wide);
  }
  return args;
}

}  // namespace pelvorn::platform
