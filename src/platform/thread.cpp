/*
 * Fits thread names into 15 bytes and starts detached threads that name themselves before running
 * their work.
 */
#include "platform/thread.hpp"

#include <system_error>
#include <thread>

namespace pelvorn::platform {

std::string os_thread_name(std::string_view name) {
  constexpr std::size_t kMax = 15;
  constexpr std::string_view kPrefix = "pelvorn-";
  if (name.size() <= kMax) return std::string(name);
  if (name.starts_with(kPrefix)) name.remove_prefix(kPrefix.size());
  if (name.size() <= kMax) return std::string(name);
  // name[cut] is the first byte dropped; if it is a continuation byte, its character began earlier
  // and is dropped whole.
  std::size_t cut = kMax;
  // Never split a UTF-8 sequence: back off over continuation bytes.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut));
}

bool spawn_detached_thread(std::string_view name, std::function<void()> body) {
  try {
    // The thread can outlive this call, so it owns a copy of the name instead of the caller's
    // view.
    std::thread t([n = std::string(name), body = std::move(body)] {
      set_current_thread_name(n);
      body();
    });
    t.detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace pelvorn::platform
