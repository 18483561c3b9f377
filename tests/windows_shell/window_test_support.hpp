#pragma once
// What the Win32 shell's tests share: whether windows can be made here, and
// running the message loop until what was posted has run.

#include <windows.h>

#include <functional>
#include <string>

#include "shell/shell.hpp"

namespace pelvorn::shell::win::testing {

inline bool have_display() {
  static const bool ok = [] {
    HWND h = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    if (h) DestroyWindow(h);
    return h != nullptr;
  }();
  return ok;
}

#define NEEDS_DISPLAY() \
  if (!::pelvorn::shell::win::testing::have_display()) GTEST_SKIP() << "no display: windows cannot be created"

// A few rounds of the queue, so that what a task posts runs too.
inline void pump() {
  MSG msg;
  for (int round = 0; round < 3; ++round) {
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    Sleep(5);
  }
}

// Runs the message loop until `done` holds, or 10 s pass (a failure's
// bound only); whether it holds. For what a test waits to see happen;
// pump() settles before checking that something did not.
inline bool pump_until(const std::function<bool()>& done) {
  const ULONGLONG end = GetTickCount64() + 10000;
  MSG msg;
  for (;;) {
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (done()) return true;
    if (GetTickCount64() > end) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
}

// A hidden 320 x 200 window of that label.
inline platform::WindowDefinition def_of(std::string label) {
  platform::WindowDefinition d;
  d.label = std::move(label);
  d.inner_size = {320, 200};
  d.visible = false;
  return d;
}

}  // namespace pelvorn::shell::win::testing
