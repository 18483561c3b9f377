#include "platform/file_identity.hpp"

#include <windows.h>

#include <string>

#include "core/text.hpp"

namespace pelvorn::platform {

std::optional<FileIdentity> file_identity(std::string_view utf8_path) {
  // The attributes by path, with no handle: the store checks its files
  // before every commit, and a handle opened on a file whose byte ranges
  // this process holds locked is kept open by wine's server until the
  // locks go, so one a commit would pile up for the whole run.
  const std::u16string wide = text::utf8_to_utf16(utf8_path);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(reinterpret_cast<LPCWSTR>(wide.c_str()), GetFileExInfoStandard, &data)) {
    return std::nullopt;
  }
  FileIdentity identity;
  identity.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) |
                                            data.nFileSizeLow);
  return identity;
}

}  // namespace pelvorn::platform
