#pragma once
// The main thread's task queue: a message-only window owned by the thread
// that creates the queue. post() may be called from any thread; the tasks
// run on the owning thread's message loop, one at a time, in posting order.

#include <windows.h>

#include <deque>
#include <functional>
#include <map>
#include <mutex>

namespace pelvorn::shell::win {

class MainQueue {
 public:
  MainQueue();
  ~MainQueue();
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  bool ok() const { return window_ != nullptr; }
  void post(std::function<void()> task);
  // On the owning thread only: the task runs once, after about `ms`.
  void post_after(UINT ms, std::function<void()> task);
  // Runs what is queued now (the window procedure does this on its own).
  void drain();

 private:
  static LRESULT CALLBACK procedure(HWND, UINT, WPARAM, LPARAM);
  HWND window_ = nullptr;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool signalled_ = false;
  std::map<UINT_PTR, std::function<void()>> timed_;  // owning thread only
  UINT_PTR next_timer_ = 1;
};

}  // namespace pelvorn::shell::win
