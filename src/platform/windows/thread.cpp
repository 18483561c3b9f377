#include "platform/thread.hpp"

#include <windows.h>

#include "core/text.hpp"

namespace pelvorn::platform {

void set_current_thread_name(std::string_view name) {
  // SetThreadDescription exists from Windows 10 1607 on; looked up at run
  // time so that older systems still start the thread.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto fn = [] {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    return kernel ? reinterpret_cast<SetDescription>(
                        reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")))
                  : nullptr;
  }();
  if (!fn) return;
  const std::u16string wide = text::utf8_to_utf16(name);  // no length limit here
  fn(GetCurrentThread(), reinterpret_cast<PCWSTR>(wide.c_str()));
}

}  // namespace pelvorn::platform
