/*
 * Keeps one forbidden thread id in an atomic that forbidding sets, allowing clears and checking
 * compares with the caller's own id, so a second registration replaces the first.
 */
#include "storage/main_thread_guard.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace pelvorn::storage {

namespace {

// The default id names no thread.
std::atomic<std::thread::id> forbidden_thread;

}  // namespace

bool store_thread_checked() {
#ifdef PELVORN_CHECK_STORE_THREAD
  return true;
#else
  return false;
#endif
}

void forbid_store_on_this_thread() { forbidden_thread.store(std::this_thread::get_id()); }

void allow_store_on_every_thread() { forbidden_thread.store(std::thread::id()); }

void check_store_thread() {
#ifdef PELVORN_CHECK_STORE_THREAD
  // Relaxed order is enough: a thread sees its own earlier store, and no other data hangs on the
  // id.
  if (std::this_thread::get_id() == forbidden_thread.load(std::memory_order_relaxed)) {
    std::fputs("Pelvorn: the store was entered from the main thread after setup\n", stderr);
    std::fflush(stderr);
    std::abort();
  }
#endif
}

}  // namespace pelvorn::storage
