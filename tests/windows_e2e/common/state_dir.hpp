#pragma once
// Where the stand-in system parts keep what a test reads: the rule file,
// the call log and the URL log. STAND_IN_DIR names it; the runner leaves
// it at the default, C:\stand-in, so every process of a prefix agrees.

#include <windows.h>

#include <cstdio>
#include <string>

namespace stand_in {

inline std::string state_dir() {
  char buf[MAX_PATH];
  const DWORD n = GetEnvironmentVariableA("STAND_IN_DIR", buf, sizeof buf);
  std::string dir = n > 0 && n < sizeof buf ? std::string(buf, n) : std::string("C:\\stand-in");
  CreateDirectoryA(dir.c_str(), nullptr);
  return dir;
}

// One line, with the writing process's id, appended to calls.log.
inline void record_call(const std::string& line) {
  FILE* f = std::fopen((state_dir() + "\\calls.log").c_str(), "ab");
  if (!f) return;
  std::fprintf(f, "[%lu] %s\n", GetCurrentProcessId(), line.c_str());
  std::fclose(f);
}

}  // namespace stand_in
