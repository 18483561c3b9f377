#include "platform/log_file.hpp"

#include <windows.h>

#include "platform/paths.hpp"

namespace pelvorn::platform {

// The temporary folder Windows gives each account (and the service's
// system one) is closed to other accounts already.
std::filesystem::path private_log_dir() { return temp_dir(); }

bool append_to_file(const std::filesystem::path& file, std::string_view bytes, std::uint64_t max_bytes) {
  // Default security: the file takes the folder's protection and is not
  // opened to anyone further. A reparse point is opened as itself, so it is
  // never written through.
  HANDLE h = CreateFileW(file.wstring().c_str(), FILE_APPEND_DATA | FILE_WRITE_DATA | FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = GetFileType(h) == FILE_TYPE_DISK;
  LARGE_INTEGER size{};
  if (ok && GetFileSizeEx(h, &size) && static_cast<std::uint64_t>(size.QuadPart) >= max_bytes) {
    LARGE_INTEGER zero{};
    ok = SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) && SetEndOfFile(h);
  }
  if (ok) {
    LARGE_INTEGER zero{};
    ok = SetFilePointerEx(h, zero, nullptr, FILE_END);
  }
  std::size_t done = 0;
  while (ok && done < bytes.size()) {
    DWORD n = 0;
    ok = WriteFile(h, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &n, nullptr) && n > 0;
    done += n;
  }
  CloseHandle(h);
  return ok;
}

}  // namespace pelvorn::platform
