/*
 * Lets one process at a time hold a named mutex, so that a second start can tell that the first is
 * running.
 */
#include "platform/single_instance.hpp"

#include <windows.h>

#include "core/text.hpp"
#include "platform/windows/system_error.hpp"

namespace pelvorn::platform {

std::string default_instance_lock_name() { return "Global\\PelvornFirewallHelperSingleton"; }

std::expected<InstanceLock, std::string> acquire_instance_lock(const std::string& name) {
  const std::u16string wide = text::utf8_to_utf16(name);
  HANDLE mutex = CreateMutexW(nullptr, TRUE, reinterpret_cast<LPCWSTR>(wide.c_str()));
  if (!mutex) return std::unexpected(windows::last_error_text());
  // For an existing name CreateMutexW still returns a valid handle, and the last error alone tells
  // the cases apart, so no other call may come between. Closing the extra handle keeps this
  // process from prolonging the name's life.
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return InstanceLock::AlreadyRunning;
  }
  // Held until the process ends: the handle is never closed.
  return InstanceLock::Acquired;
}

}  // namespace pelvorn::platform
