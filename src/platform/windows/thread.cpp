/*
 * Names threads, and runs a function on a thread with a chosen stack size. run_on_sized_thread
 * passes name and body in a heap-allocated SizedStart to sized_thread_main, which names the thread
 * before running the body. The caller waits until the body is done.
 */
#include "platform/thread.hpp"

#include <windows.h>

#include <memory>

#include "core/text.hpp"
#include "platform/windows/system_error.hpp"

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

namespace {

struct SizedStart {
  std::string name;
  std::function<void()> body;
};

DWORD WINAPI sized_thread_main(LPVOID arg) {
  std::unique_ptr<SizedStart> start(static_cast<SizedStart*>(arg));
  set_current_thread_name(start->name);
  start->body();
  return 0;
}

}  // namespace

std::expected<void, std::string> run_on_sized_thread(std::string_view name, std::size_t stack_bytes,
                                                     std::function<void()> body) {
  auto start = std::make_unique<SizedStart>(SizedStart{std::string(name), std::move(body)});
  // The flag makes stack_bytes the reserved size; without it the number would be the memory
  // committed at the start.
  HANDLE thread = CreateThread(nullptr, stack_bytes, sized_thread_main, start.get(),
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!thread) return std::unexpected("CreateThread: " + windows::last_error_text());
  // Must follow the check, so that a failed start still frees the object. The new thread may have
  // deleted it by now, which is harmless because release() merely forgets the pointer.
  start.release();  // the thread owns it now
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return {};
}

}  // namespace pelvorn::platform
