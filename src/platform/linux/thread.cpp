/*
 * Names threads and runs a function on a new thread with a chosen stack size, waiting until it has
 * ended. The name and function travel to the thread in one heap object whose ownership passes over
 * only when the thread really starts.
 */
#include "platform/thread.hpp"

#include <pthread.h>

#include <cstring>
#include <memory>

namespace pelvorn::platform {

void set_current_thread_name(std::string_view name) {
  const std::string os = os_thread_name(name);
  pthread_setname_np(pthread_self(), os.c_str());
}

namespace {

struct SizedStart {
  std::string name;
  std::function<void()> body;
};

void* sized_thread_main(void* arg) {
  std::unique_ptr<SizedStart> start(static_cast<SizedStart*>(arg));
  set_current_thread_name(start->name);
  start->body();
  return nullptr;
}

}  // namespace

std::expected<void, std::string> run_on_sized_thread(std::string_view name, std::size_t stack_bytes,
                                                     std::function<void()> body) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return std::unexpected(std::string(std::strerror(rc)));
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread{};
  auto start = std::make_unique<SizedStart>(SizedStart{std::string(name), std::move(body)});
  // A refused stack size skips the creation. On either failure start still owns the object and
  // frees it.
  if (rc == 0) rc = pthread_create(&thread, &attr, sized_thread_main, start.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
  start.release();  // the thread owns it now
  // Because of this join, body may refer to the caller's local variables.
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace pelvorn::platform
