#include "platform/installer.hpp"

#include <windows.h>

#include "core/text.hpp"
#include "platform/paths.hpp"
#include "platform/windows/system_error.hpp"

namespace pelvorn::platform {

std::expected<void, std::string> prepare_private_folder(const std::filesystem::path& folder) {
  // The per-user temporary folder admits only its account already.
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

std::filesystem::path update_folder_parent() { return temp_dir(); }

std::expected<void, std::string> start_installer(const std::filesystem::path& program,
                                                 const std::vector<std::string>& args) {
  // A Windows path holds no double quote, so quoting it is enough; the
  // arguments are switches without blanks or quotes.
  std::wstring line = L"\"" + program.wstring() + L"\"";
  for (const std::string& a : args) {
    const std::u16string w = text::utf8_to_utf16(a);
    line += L" " + std::wstring(w.begin(), w.end());
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                      &si, &pi)) {
    return std::unexpected(windows::last_error_text());
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return {};
}

}  // namespace pelvorn::platform
