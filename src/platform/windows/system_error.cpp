/*
 * Turns Windows error codes into text. Win32 codes are first made into HRESULTs, so both kinds run
 * through hresult_text and end in the same form.
 */
#include "platform/windows/system_error.hpp"

#include <cstdio>

#include "core/text.hpp"

namespace pelvorn::platform::windows {

namespace {

std::string system_message(DWORD id) {
  wchar_t* buf = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in buf, hence the
  // cast and the LocalFree below. IGNORE_INSERTS leaves placeholders such as %1 alone, as no
  // arguments are passed.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, id, 0,
      reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
  std::string msg;
  if (n && buf) {
    msg = text::utf16_to_utf8(std::u16string(reinterpret_cast<const char16_t*>(buf), n));
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r' || msg.back() == ' ')) msg.pop_back();
  }
  if (buf) LocalFree(buf);
  return msg;
}

}  // namespace

std::string hresult_text(HRESULT hr) {
  std::string msg = system_message(static_cast<DWORD>(hr));
  // An HRESULT that wraps a Win32 code may have no message of its own: for 0x80070005 the second
  // lookup asks for code 5.
  if (msg.empty() && HRESULT_FACILITY(hr) == FACILITY_WIN32) msg = system_message(HRESULT_CODE(hr));
  char code[24];
  std::snprintf(code, sizeof code, "(0x%08lX)", static_cast<unsigned long>(static_cast<DWORD>(hr)));
  if (msg.empty()) msg = "Unknown error";
  msg.push_back(' ');
  msg.append(code);
  return msg;
}

std::string win32_error_text(DWORD code) { return hresult_text(HRESULT_FROM_WIN32(code)); }

}  // namespace pelvorn::platform::windows
