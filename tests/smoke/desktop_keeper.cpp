// Keeps wine's desktop up for a whole test run: scripts/wine-ctest starts it
// before the tests and ends it after them. Under wine, the first process
// that needs the desktop starts the desktop's owner (explorer.exe /desktop),
// which inherits that process's stderr and stays while any other process
// uses the desktop (wine closes it a second after the last one leaves).
// When a test started it, the owner kept CTest's pipe of that test open, so
// a test that had passed ran on into the time-out. A message-only window
// makes this thread a user of the desktop for the whole run: the desktop is
// started once, here, with this program's stderr, and no test starts it.
// The window is not enumerated and never shown, so no test sees it.

#include <windows.h>

#include <cstdio>

int main() {
  HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  if (!window) {
    std::fprintf(stderr, "desktop keeper: CreateWindowEx failed (%lu)\n", GetLastError());
    return 1;
  }
  std::puts("desktop ready");
  std::fflush(stdout);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  return 0;
}
