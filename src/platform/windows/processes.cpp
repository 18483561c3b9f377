/*
 * Turns a snapshot of the running processes into ProcessListing values with UTF-8 names and, where
 * the process can be opened, an image path; it also ends processes by image name through taskkill.
 * Both list_processes overloads share one filtered walk, and the one that takes ids then sorts the
 * result by id and drops repeats. A snapshot that cannot be taken gives an empty list, so callers
 * cannot tell it from finding no match.
 */
#include "platform/processes.hpp"

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cwchar>
#include <string_view>

#include "core/text.hpp"
#include "platform/command_runner.hpp"

namespace pelvorn::platform {

namespace {

// 568 bytes is the 64-bit layout, with an 8-byte heap id and padding; a 32-bit build stops here.
static_assert(sizeof(PROCESSENTRY32W) == 568);

std::string to_utf8(const wchar_t* s, std::size_t n) {
  return text::utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(s), n));
}

std::optional<std::string> image_path(DWORD pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return std::nullopt;
  constexpr DWORD kCapacity = 1024;
  wchar_t buffer[kCapacity];
  DWORD size = kCapacity;
  const BOOL ok = QueryFullProcessImageNameW(process, 0, buffer, &size);
  // Closed before the result is looked at, so both returns below leave no handle open.
  CloseHandle(process);
  if (!ok || size == 0 || size > kCapacity) return std::nullopt;
  return to_utf8(buffer, size);
}

// The system's process list; a path is queried for the processes `wanted`
// accepts only, the others are left out.
template <class Wanted>
std::vector<ProcessListing> list_processes_where(Wanted&& wanted) {
  std::vector<ProcessListing> out;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == nullptr || snapshot == INVALID_HANDLE_VALUE) return out;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the caller has filled in the structure's size.
  entry.dwSize = sizeof entry;
  if (Process32FirstW(snapshot, &entry)) {
    do {
      // In a do-while, continue jumps to the condition, so a rejected entry still moves the walk
      // on.
      if (!wanted(entry.th32ProcessID)) continue;
      ProcessListing p;
      p.pid = entry.th32ProcessID;
      p.name = to_utf8(entry.szExeFile, wcsnlen(entry.szExeFile, MAX_PATH));
      // Id 0 is the idle process, which OpenProcess refuses.
      if (p.pid != 0) p.path = image_path(p.pid);
      out.push_back(std::move(p));
    } while (Process32NextW(snapshot, &entry));
  }
  CloseHandle(snapshot);
  return out;
}

}  // namespace

std::vector<ProcessListing> list_processes() {
  return list_processes_where([](DWORD) { return true; });
}

std::vector<ProcessListing> list_processes(std::span<const std::uint32_t> pids) {
  std::vector<std::uint32_t> wanted(pids.begin(), pids.end());
  std::sort(wanted.begin(), wanted.end());
  // unique drops only adjacent repeats, so it needs the sort above, as does the binary search
  // below.
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  if (wanted.empty()) return {};
  auto out = list_processes_where([&](DWORD pid) { return std::binary_search(wanted.begin(), wanted.end(), pid); });
  // A process id the list repeats keeps its last entry, as a table made from the whole list does.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
  std::vector<ProcessListing> unique;
  unique.reserve(out.size());
  for (auto& p : out) {
    // Snapshot entries 8a, 4, 8b sort to 4, 8a, 8b; 8b then overwrites 8a, leaving 4, 8b.
    if (!unique.empty() && unique.back().pid == p.pid) {
      unique.back() = std::move(p);
    } else {
      unique.push_back(std::move(p));
    }
  }
  return unique;
}

}  // namespace pelvorn::platform

namespace pelvorn::platform {

void kill_processes_named(std::string_view image_name) {
  (void)system_command_runner().run(system_tool_path("taskkill"), {"/IM", std::string(image_name), "/F"});
}

}  // namespace pelvorn::platform
