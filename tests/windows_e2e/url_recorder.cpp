// A stand-in for the system's web browser: registered as the prefix's
// "open" command of http, https and mailto, it appends the address it is
// handed to opened.log in the state folder and ends.

#include <windows.h>
#include <shellapi.h>

#include <cstdio>

#include "common/state_dir.hpp"
#include "common/text.hpp"

int main() {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argc < 2) return 2;
  FILE* f = std::fopen((stand_in::state_dir() + "\\opened.log").c_str(), "ab");
  if (!f) return 1;
  std::fprintf(f, "%s\n", stand_in::utf8(argv[1]).c_str());
  std::fclose(f);
  return 0;
}
