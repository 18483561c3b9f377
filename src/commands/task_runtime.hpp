#pragma once
// The run time of the commands: the command thread, which runs the
// synchronous commands one after another in the order they arrive, task
// threads, and a separate blocking pool that tasks hand long work to and
// wait for. The task pools start
// a thread whenever work arrives and no thread of theirs is free (up to a
// bound), and a thread that stays idle for a while ends, so one slow body
// (an update check waiting on the network, a download) never holds back the
// commands that come after it.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace pelvorn::commands {

// The text for work that ended with an exception, which must not end the
// process: `what_failed` + ": " + the exception's own text when it has one.
std::string failure_text(std::string_view what_failed, std::exception_ptr error);

// Worker threads draining one queue in order. A job that finds no idle
// thread starts a new one while fewer than `max_threads` run; past that it
// waits its turn. A thread idle for `idle_timeout` ends. An exception a job
// lets escape is dropped (jobs report their own failures).
class WorkerPool {
 public:
  WorkerPool(std::string name, std::size_t max_threads, std::chrono::milliseconds idle_timeout);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Runs every queued job, then joins the threads.
  ~WorkerPool();

  // False when the job cannot run: no thread runs and none could be
  // started (the job is then dropped).
  bool submit(std::function<void()> job);
  // Threads alive now (running a job or idle).
  std::size_t thread_count() const;

 private:
  void work();
  // Takes the threads that ended on their own, to be joined by the caller.
  std::vector<std::thread> take_finished();

  const std::string name_;
  const std::size_t max_threads_;
  const std::chrono::milliseconds idle_timeout_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::size_t idle_ = 0;
  std::map<std::thread::id, std::thread> threads_;
  std::vector<std::thread::id> finished_;
};

// Jobs run one at a time, in the order they were submitted, on a thread of
// the worker's own that starts when work arrives and ends when none is
// left. The thread holds only the queue, never the worker's owner, so the
// last reference to the owner may go inside a job.
class SerialWorker {
 public:
  explicit SerialWorker(std::string name);
  // False when no thread runs and none could be started (the job is then
  // dropped).
  bool submit(std::function<void()> job) const;
  // Jobs submitted and not yet finished, the running one included.
  std::size_t pending() const;

 private:
  struct Queue;
  std::shared_ptr<Queue> queue_;
};

struct TaskRuntimeLimits {
  std::size_t task_threads = 32;
  std::size_t blocking_threads = 32;
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(30);
};

class TaskRuntime {
 public:
  explicit TaskRuntime(TaskRuntimeLimits limits = {});

  // False when the task cannot be started.
  bool spawn(std::function<void()> task) { return tasks_.submit(std::move(task)); }
  // Queues the job on the command thread, behind every job queued before
  // it. False when it cannot run.
  bool run_in_order(std::function<void()> job) { return ordered_.submit(std::move(job)); }

  // Runs job on the blocking pool and waits for its result. An exception
  // escaping the job is reported as an error text instead.
  template <class T>
  std::expected<T, std::string> run_blocking(std::function<T()> job) {
    auto promise = std::make_shared<std::promise<T>>();
    auto result = promise->get_future();
    const bool started = blocking_.submit([promise, job = std::move(job)]() mutable {
      try {
        promise->set_value(job());
      } catch (...) {
        promise->set_exception(std::current_exception());
      }
    });
    if (!started) return std::unexpected(std::string("blocking task failed: no thread could be started"));
    try {
      return result.get();
    } catch (...) {
      return std::unexpected(failure_text("blocking task failed", std::current_exception()));
    }
  }

  const WorkerPool& task_pool() const { return tasks_; }
  const WorkerPool& blocking_pool() const { return blocking_; }
  const WorkerPool& command_thread() const { return ordered_; }

 private:
  WorkerPool tasks_;
  WorkerPool blocking_;
  // Declared last, so it finishes its jobs first: they may still hand work
  // to the pools above.
  WorkerPool ordered_;
};

}  // namespace pelvorn::commands
