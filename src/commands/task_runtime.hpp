#pragma once
// The run time of the asynchronous commands: a few task threads, and a
// separate blocking pool that tasks hand long work to and wait for, so a
// slow body never holds a task thread that other tasks need.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pelvorn::commands {

// A fixed set of worker threads draining one queue, in order.
class WorkerPool {
 public:
  WorkerPool(std::string name, std::size_t threads);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool();

  void submit(std::function<void()> job);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

class TaskRuntime {
 public:
  TaskRuntime(std::size_t task_threads = 2, std::size_t blocking_threads = 4);

  void spawn(std::function<void()> task) { tasks_.submit(std::move(task)); }

  // Runs job on the blocking pool and waits for its result. An exception
  // escaping the job is reported as an error text instead.
  template <class T>
  std::expected<T, std::string> run_blocking(std::function<T()> job) {
    auto promise = std::make_shared<std::promise<T>>();
    auto result = promise->get_future();
    blocking_.submit([promise, job = std::move(job)]() mutable {
      try {
        promise->set_value(job());
      } catch (...) {
        promise->set_exception(std::current_exception());
      }
    });
    try {
      return result.get();
    } catch (const std::exception& e) {
      return std::unexpected(std::string("blocking task failed: ") + e.what());
    } catch (...) {
      return std::unexpected(std::string("blocking task failed"));
    }
  }

 private:
  WorkerPool tasks_;
  WorkerPool blocking_;
};

}  // namespace pelvorn::commands
