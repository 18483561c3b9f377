#include "commands/task_runtime.hpp"

#include "platform/thread.hpp"

namespace pelvorn::commands {

WorkerPool::WorkerPool(std::string name, std::size_t threads) {
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    threads_.emplace_back([this, name] {
      platform::set_current_thread_name(name);
      work();
    });
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::submit(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void WorkerPool::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

TaskRuntime::TaskRuntime(std::size_t task_threads, std::size_t blocking_threads)
    : tasks_("pelvorn-task", task_threads), blocking_("pelvorn-blocking", blocking_threads) {}

}  // namespace pelvorn::commands
