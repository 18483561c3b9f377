#pragma once
// Named background threads. The program names its threads "pelvorn-" plus a
// role; the name given to the operating system may be shorter where the
// system limits it (15 bytes on Linux).

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace pelvorn::platform {

// The name the operating system is given for a thread called `name`: the
// name itself when it fits in 15 bytes, else the name without its leading
// "pelvorn-", cut to 15 bytes at a character boundary.
std::string os_thread_name(std::string_view name);

// Starts a detached thread that sets its OS name and runs body. False when
// the thread could not be started (body is then never run).
bool spawn_detached_thread(std::string_view name, std::function<void()> body);

// Sets the calling thread's OS name (best effort).
void set_current_thread_name(std::string_view name);

// Runs body on a new thread named name with a stack of stack_bytes and
// waits for it to end. Fails only when the thread cannot be created.
std::expected<void, std::string> run_on_sized_thread(std::string_view name, std::size_t stack_bytes,
                                                     std::function<void()> body);

}  // namespace pelvorn::platform
