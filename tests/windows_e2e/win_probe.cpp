// Looks at the program from a second process of the same prefix, as the
// user and the system see it, and prints one JSON object:
//   win_probe windows                 the program's top-level windows (title, visible, rect,
//                                     extended style), the foreground window's title, its
//                                     monitors' work areas, its thread count
//   win_probe watch MS TITLE          polls every 10 ms for MS, or until watch.stop appears in
//                                     the state folder (it writes watch.started there first):
//                                     whether a window titled TITLE was ever visible, or the
//                                     foreground window
//   win_probe close TITLE             makes that window the foreground one (as a click on it
//                                     does) and sends it Alt+F4 by real input
//   win_probe hit TITLE DX DY         WM_NCHITTEST at that offset from the window's corner
// The program is every process named pelvorn.exe.

#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/state_dir.hpp"
#include "common/text.hpp"

namespace {

using nlohmann::json;

std::set<DWORD> program_processes() {
  std::set<DWORD> out;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return out;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof(e);
  for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e)) {
    if (_wcsicmp(e.szExeFile, L"pelvorn.exe") == 0) out.insert(e.th32ProcessID);
  }
  CloseHandle(snap);
  return out;
}

int thread_count(const std::set<DWORD>& pids) {
  int n = 0;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return -1;
  THREADENTRY32 e{};
  e.dwSize = sizeof(e);
  for (BOOL ok = Thread32First(snap, &e); ok; ok = Thread32Next(snap, &e)) n += pids.contains(e.th32OwnerProcessID);
  CloseHandle(snap);
  return n;
}

std::string title_of(HWND w) {
  wchar_t buf[512] = {};
  GetWindowTextW(w, buf, 512);
  return stand_in::utf8(buf);
}

std::vector<HWND> program_windows() {
  struct Ctx {
    std::set<DWORD> pids;
    std::vector<HWND> out;
  } ctx{program_processes(), {}};
  EnumWindows(
      [](HWND w, LPARAM p) -> BOOL {
        auto* c = reinterpret_cast<Ctx*>(p);
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        if (c->pids.contains(pid)) c->out.push_back(w);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&ctx));
  return ctx.out;
}

HWND find_titled(const std::string& title) {
  for (HWND w : program_windows()) {
    if (title_of(w) == title) return w;
  }
  return nullptr;
}

json rect_of(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

json windows() {
  json list = json::array();
  for (HWND w : program_windows()) {
    RECT r{};
    GetWindowRect(w, &r);
    list.push_back({{"title", title_of(w)},
                    {"visible", IsWindowVisible(w) != FALSE},
                    {"rect", rect_of(r)},
                    {"exStyle", static_cast<unsigned long>(GetWindowLongPtrW(w, GWL_EXSTYLE))}});
  }
  json monitors = json::array();
  EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR m, HDC, LPRECT, LPARAM p) -> BOOL {
        MONITORINFO info{};
        info.cbSize = sizeof(info);
        GetMonitorInfoW(m, &info);
        reinterpret_cast<json*>(p)->push_back({{"bounds", rect_of(info.rcMonitor)}, {"work", rect_of(info.rcWork)}});
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&monitors));
  HWND fg = GetForegroundWindow();
  return {{"windows", list},
          {"foreground", fg ? title_of(fg) : ""},
          {"monitors", monitors},
          {"threads", thread_count(program_processes())}};
}

json watch(DWORD ms, const std::string& title) {
  bool visible = false, foreground = false, seen = false;
  const std::string stop = stand_in::state_dir() + "\\watch.stop";
  if (FILE* f = std::fopen((stand_in::state_dir() + "\\watch.started").c_str(), "wb")) std::fclose(f);
  const DWORD end = GetTickCount() + ms;
  while (GetTickCount() < end && GetFileAttributesA(stop.c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (HWND w = find_titled(title)) {
      seen = true;
      visible = visible || IsWindowVisible(w);
      foreground = foreground || GetForegroundWindow() == w;
    }
    Sleep(10);
  }
  return {{"seen", seen}, {"everVisible", visible}, {"everForeground", foreground}};
}

void key(WORD vk, bool up) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  SendInput(1, &in, sizeof(in));
}

json close_by_keys(const std::string& title) {
  HWND w = find_titled(title);
  if (!w) return {{"error", "no window titled " + title}};
  SetForegroundWindow(w);
  for (int i = 0; i < 100 && GetForegroundWindow() != w; ++i) Sleep(10);
  const bool front = GetForegroundWindow() == w;
  key(VK_MENU, false);
  key(VK_F4, false);
  key(VK_F4, true);
  key(VK_MENU, true);
  // The program handles the keys on its own thread: wait until the window
  // is hidden or gone, or a second passes.
  for (int i = 0; i < 100 && IsWindow(w) && IsWindowVisible(w); ++i) Sleep(10);
  return {{"foreground", front}, {"exists", IsWindow(w) != FALSE}, {"visible", IsWindowVisible(w) != FALSE}};
}

json hit(const std::string& title, int dx, int dy) {
  HWND w = find_titled(title);
  if (!w) return {{"error", "no window titled " + title}};
  RECT r{};
  GetWindowRect(w, &r);
  const LRESULT code = SendMessageW(w, WM_NCHITTEST, 0, MAKELPARAM(r.left + dx, r.top + dy));
  return {{"hit", static_cast<long long>(code)}};
}

}  // namespace

int main(int argc, char** argv) {
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  const std::string what = argc > 1 ? argv[1] : "";
  json out;
  if (what == "windows") {
    out = windows();
  } else if (what == "watch" && argc > 3) {
    out = watch(static_cast<DWORD>(std::stoul(argv[2])), argv[3]);
  } else if (what == "close" && argc > 2) {
    out = close_by_keys(argv[2]);
  } else if (what == "hit" && argc > 4) {
    out = hit(argv[2], std::stoi(argv[3]), std::stoi(argv[4]));
  } else {
    std::fprintf(stderr, "usage: win_probe windows | watch MS TITLE | close TITLE | hit TITLE DX DY\n");
    return 2;
  }
  std::printf("%s\n", out.dump().c_str());
  return 0;
}
