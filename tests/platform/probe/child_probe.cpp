// A child for the command runner's tests.
//   child_probe print <text>             writes text to standard output
//   child_probe hold <started> <release> creates the file started, then waits
//                                        (at most two minutes) until the file
//                                        release exists
//   child_probe has-handle <value>       exit 0 when the handle value (decimal)
//                                        names a handle in this process, 1 if not

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "print") == 0) {
    std::fputs(argv[2], stdout);
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "hold") == 0) {
    std::ofstream(argv[2]) << "started\n";
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!std::filesystem::exists(argv[3]) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "has-handle") == 0) {
    const auto value = static_cast<std::uintptr_t>(std::strtoull(argv[2], nullptr, 10));
    DWORD flags = 0;
    return GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) ? 0 : 1;
  }
  return 2;
}
