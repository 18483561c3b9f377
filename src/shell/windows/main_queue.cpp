#include "shell/windows/main_queue.hpp"

namespace pelvorn::shell::win {

namespace {
constexpr UINT kDrain = WM_APP + 1;
constexpr wchar_t kClass[] = L"PelvornMainQueue";
}  // namespace

MainQueue::MainQueue() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = &MainQueue::procedure;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kClass;
  RegisterClassExW(&wc);  // fails harmlessly when registered already
  window_ = CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  if (window_) SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

MainQueue::~MainQueue() {
  if (window_) {
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }
}

void MainQueue::post(std::function<void()> task) {
  bool signal = false;
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    signal = !signalled_;
    signalled_ = true;
  }
  // One message stands for every task queued until it is handled.
  if (signal && window_) PostMessageW(window_, kDrain, 0, 0);
}

void MainQueue::post_after(UINT ms, std::function<void()> task) {
  if (!window_) return;
  const UINT_PTR id = next_timer_++;
  if (SetTimer(window_, id, ms, nullptr)) timed_.emplace(id, std::move(task));
}

void MainQueue::drain() {
  // One task at a time, each taken under the lock, and a post from now on
  // signals again: a task that runs a modal loop (a window's drag, a menu)
  // lets the tasks behind it run from that loop, still in posting order,
  // never one posted later before one queued earlier.
  {
    std::lock_guard lock(mutex_);
    signalled_ = false;
  }
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

LRESULT CALLBACK MainQueue::procedure(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kDrain) {
    if (auto* self = reinterpret_cast<MainQueue*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))) self->drain();
    return 0;
  }
  if (msg == WM_TIMER) {
    KillTimer(hwnd, wp);
    auto* self = reinterpret_cast<MainQueue*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return 0;
    auto it = self->timed_.find(wp);
    if (it == self->timed_.end()) return 0;
    auto task = std::move(it->second);
    self->timed_.erase(it);
    task();
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace pelvorn::shell::win
