/*
 * Finds the program's folders and executable, and converts paths between the UTF-8 used by callers
 * and the UTF-16 that Windows stores. Text comparison and length work on the UTF-8 form without
 * touching the disk.
 */
#include "platform/paths.hpp"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <vector>

#include "core/text.hpp"
#include "platform/windows/system_error.hpp"

namespace pelvorn::platform {

std::expected<std::filesystem::path, std::string> app_data_dir() {
  PWSTR folder = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder);
  if (FAILED(hr)) {
    // The caller has to free this buffer even when the call fails.
    if (folder) CoTaskMemFree(folder);
    return std::unexpected("SHGetKnownFolderPath: " + windows::hresult_text(hr));
  }
  std::filesystem::path p(folder);
  CoTaskMemFree(folder);
  return p / kAppIdentifier;
}

std::filesystem::path temp_dir() {
  wchar_t buf[MAX_PATH + 2];
  using TempPath2 = DWORD(WINAPI*)(DWORD, LPWSTR);
  // Looked up at run time because older Windows lacks GetTempPath2W, and a direct import would
  // keep the program from starting there.
  static const auto temp_path2 = reinterpret_cast<TempPath2>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W")));
  const DWORD n = temp_path2 ? temp_path2(MAX_PATH + 2, buf) : GetTempPathW(MAX_PATH + 2, buf);
  // A result beyond the buffer is the size needed, and buf then holds no usable path.
  if (n == 0 || n > MAX_PATH + 1) return std::filesystem::path(L"C:\\Windows\\Temp");
  return std::filesystem::path(std::wstring(buf, n));
}

std::filesystem::path path_from_utf8(std::string_view utf8) {
  const std::u16string wide = text::utf8_to_utf16(utf8);
  return std::filesystem::path(std::wstring(wide.begin(), wide.end()));
}

std::string path_text(const std::filesystem::path& path) {
  const std::wstring& native = path.native();
  return text::utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(native.data()), native.size()));
}

std::expected<std::string, std::string> exact_path_text(const std::filesystem::path& path) {
  const std::wstring& native = path.native();
  for (std::size_t i = 0; i < native.size(); ++i) {
    const wchar_t c = native[i];
    const bool high = c >= 0xD800 && c <= 0xDBFF;
    const bool low = c >= 0xDC00 && c <= 0xDFFF;
    // A high surrogate followed by a low one is skipped as a pair: D83D DE00 passes, while D83D
    // alone is refused.
    if (high && i + 1 < native.size() && native[i + 1] >= 0xDC00 && native[i + 1] <= 0xDFFF) {
      ++i;
    } else if (high || low) {
      return std::unexpected(std::string("not valid Unicode"));
    }
  }
  return text::utf16_to_utf8(std::u16string(native.begin(), native.end()));
}

// The limit of a "\\?\" path.
const std::size_t kLongestPath = 32767;

std::size_t path_length(std::string_view utf8) {
  // One unit a code point, two for one beyond the Basic Multilingual Plane
  // (a four-byte sequence); a continuation byte adds none.
  std::size_t units = 0;
  // For example, a, é and an emoji take 1, 2 and 4 bytes and count 1 + 1 + 2 = 4 units.
  for (const char c : utf8) {
    const auto b = static_cast<unsigned char>(c);
    if ((b & 0xC0) != 0x80) ++units;
    if ((b & 0xF8) == 0xF0) ++units;
  }
  return units;
}

// Ignores case but compares text only, so two different spellings of one file's path are unequal.
bool same_path_text(std::string_view a, std::string_view b) { return text::unicode_lower(a) == text::unicode_lower(b); }

std::FILE* open_c_file(const std::filesystem::path& path, const char* mode) {
  const std::wstring wide_mode(mode, mode + std::char_traits<char>::length(mode));
  return _wfopen(path.c_str(), wide_mode.c_str());
}

std::expected<std::filesystem::path, std::string> current_executable_path() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::unexpected("GetModuleFileNameW: " + windows::last_error_text());
    // A truncated path returns the full buffer size, so only a smaller result is complete. The
    // buffer doubles from 260 up to 33280 before giving up.
    if (n < buf.size()) return std::filesystem::path(std::wstring(buf.data(), n));
    if (buf.size() >= 32768) return std::unexpected(std::string("GetModuleFileNameW: the path is too long"));
    buf.resize(buf.size() * 2);
  }
}

std::uint32_t current_process_id() { return GetCurrentProcessId(); }

}  // namespace pelvorn::platform
