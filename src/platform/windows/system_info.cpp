/*
 * Reads processor times, memory sizes and the display adapter's name from Windows. The first two
 * are single system calls. The adapter's name comes from the registry as raw bytes, which
 * read_driver_desc fetches and decode_driver_desc turns into UTF-8. A failed read gives an absent
 * value, without a reason.
 */
#include "platform/system_info.hpp"

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/text.hpp"

namespace pelvorn::platform {

namespace {

// Joins the two halves into one count of 100-nanosecond units.
std::uint64_t ticks(const FILETIME& ft) {
  return (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

constexpr const wchar_t* kDisplayClassKey =
    L"SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e968-e325-11ce-bfc1-08002be10318}\\0000";

struct KeyGuard {
  HKEY key = nullptr;
  ~KeyGuard() {
    if (key) RegCloseKey(key);
  }
};

}  // namespace

std::optional<ProcessorTimes> read_processor_times() {
  FILETIME idle{}, kernel{}, user{};
  if (!GetSystemTimes(&idle, &kernel, &user)) return std::nullopt;
  // Kernel time includes the idle time.
  const std::uint64_t total = ticks(kernel) + ticks(user);
  const std::uint64_t idle_ticks = ticks(idle);
  // Busy time first, then the total. With idle 80, kernel 90 and user 10 the total is 100 and the
  // busy part 20. The comparison keeps the unsigned subtraction from wrapping. Both are running
  // sums, so a load figure needs the difference of two readings.
  return ProcessorTimes{total >= idle_ticks ? total - idle_ticks : 0, total};
}

std::optional<MemoryStatus> read_memory_status() {
  MEMORYSTATUSEX status{};
  // GlobalMemoryStatusEx fails unless the length is set beforehand.
  status.dwLength = sizeof(status);
  if (!GlobalMemoryStatusEx(&status)) return std::nullopt;
  return MemoryStatus{status.ullTotalPhys, status.ullAvailPhys};
}

std::optional<std::string> decode_driver_desc(const std::string& raw) {
  std::u16string units;
  units.reserve(raw.size() / 2);
  // Takes the bytes in pairs, low byte first: 41 00 42 00 00 00 gives "AB". An odd last byte is
  // dropped, and a missing NUL does no harm. The unsigned casts keep bytes from 0x80 up from
  // spreading their sign bit.
  for (std::size_t i = 0; i + 1 < raw.size(); i += 2) {
    const auto unit = static_cast<char16_t>(static_cast<unsigned char>(raw[i]) |
                                            (static_cast<unsigned char>(raw[i + 1]) << 8));
    if (unit == 0) break;
    units.push_back(unit);
  }
  const std::string decoded = text::utf16_to_utf8(units);
  const std::string_view trimmed = text::trim(decoded);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

namespace {

std::optional<std::string> read_driver_desc(HKEY root, const wchar_t* subkey) {
  KeyGuard guard;
  if (RegOpenKeyExW(root, subkey, 0, KEY_READ, &guard.key) != ERROR_SUCCESS) {
    // Keeps the guard from closing a key that was not opened.
    guard.key = nullptr;
    return std::nullopt;
  }
  DWORD type = 0, size = 0;
  // The first query asks for type and size alone. If the value grows before the second, that call
  // fails and the name is absent.
  if (RegQueryValueExW(guard.key, L"DriverDesc", nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      type != REG_SZ || size == 0) {
    return std::nullopt;
  }
  std::string raw(size, '\0');
  DWORD read = size;
  if (RegQueryValueExW(guard.key, L"DriverDesc", nullptr, &type, reinterpret_cast<BYTE*>(raw.data()), &read) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  raw.resize(std::min<DWORD>(read, size));
  return decode_driver_desc(raw);
}

}  // namespace

std::optional<std::string> read_display_adapter_name() { return read_driver_desc(HKEY_LOCAL_MACHINE, kDisplayClassKey); }

std::optional<std::string> read_driver_desc_in_current_user(const std::wstring& subkey) {
  return read_driver_desc(HKEY_CURRENT_USER, subkey.c_str());
}

}  // namespace pelvorn::platform
