/*
 * Tells whether the process runs with administrator rights and starts programs elevated through
 * the shell.
 */
#include "platform/elevation.hpp"

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include "core/text.hpp"

namespace pelvorn::platform {

namespace {
std::wstring wide(const std::string& s) {
  const std::u16string w = text::utf8_to_utf16(s);
  return std::wstring(w.begin(), w.end());
}
}  // namespace

bool is_elevated() { return IsUserAnAdmin() != FALSE; }

// The "runas" verb asks Windows for elevation. Success means only that the start was accepted: the
// program is not waited for and its exit code is not reported.
std::expected<void, std::string> run_elevated(const std::filesystem::path& program, const std::string& parameters) {
  const std::wstring params = wide(parameters);
  const auto code = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"runas", program.c_str(), params.c_str(), nullptr, SW_HIDE));
  // Values above 32 mean the start was accepted.
  if (code > 32) return {};
  return std::unexpected("UAC elevation declined or failed (ShellExecute code " + std::to_string(code) + ")");
}

}  // namespace pelvorn::platform
