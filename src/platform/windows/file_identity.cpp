#include "platform/file_identity.hpp"

#include <windows.h>

#include <string>

#include "core/text.hpp"

namespace pelvorn::platform {

std::optional<FileIdentity> file_identity(std::string_view utf8_path) {
  const std::u16string wide = text::utf8_to_utf16(utf8_path);
  // No access asked beyond the attributes, and every share allowed: the
  // file may be open for writing elsewhere (the store's own connection).
  HANDLE h = CreateFileW(reinterpret_cast<LPCWSTR>(wide.c_str()), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL ok = GetFileInformationByHandle(h, &info);
  CloseHandle(h);
  if (!ok) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber,
                      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
                      static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) |
                                                info.nFileSizeLow)};
}

}  // namespace pelvorn::platform
