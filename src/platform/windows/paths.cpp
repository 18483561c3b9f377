#include "platform/paths.hpp"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "core/text.hpp"
#include "platform/windows/system_error.hpp"

namespace pelvorn::platform {

std::expected<std::filesystem::path, std::string> app_data_dir() {
  PWSTR folder = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder);
  if (FAILED(hr)) {
    if (folder) CoTaskMemFree(folder);
    return std::unexpected("SHGetKnownFolderPath: " + windows::hresult_text(hr));
  }
  std::filesystem::path p(folder);
  CoTaskMemFree(folder);
  return p / kAppIdentifier;
}

std::filesystem::path temp_dir() {
  wchar_t buf[MAX_PATH + 2];
  const DWORD n = GetTempPathW(MAX_PATH + 2, buf);
  if (n == 0 || n > MAX_PATH + 1) return std::filesystem::path(L"C:\\Windows\\Temp");
  return std::filesystem::path(std::wstring(buf, n));
}

std::filesystem::path path_from_utf8(std::string_view utf8) {
  const std::u16string wide = text::utf8_to_utf16(utf8);
  return std::filesystem::path(std::wstring(wide.begin(), wide.end()));
}

}  // namespace pelvorn::platform
