#include <windows.h>

#include "ipc/helper_log.hpp"

namespace pelvorn::ipc {

bool append_to_file(const std::filesystem::path& file, std::string_view bytes) {
  // Default security: the file takes the folder's protection and is not
  // opened to anyone further.
  HANDLE h = CreateFileW(file.wstring().c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  std::size_t done = 0;
  while (ok && done < bytes.size()) {
    DWORD n = 0;
    ok = WriteFile(h, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &n, nullptr) && n > 0;
    done += n;
  }
  CloseHandle(h);
  return ok;
}

}  // namespace pelvorn::ipc
