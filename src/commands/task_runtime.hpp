#pragma once
// The run time of the commands: the command thread, which runs the
// synchronous commands one after another in the order they arrive, a lane
// of each window beside it for the reads that may take seconds, task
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

// Work that reads the newest state when its turn comes, so that one request
// waiting for its turn stands for every later one: requests run one at a
// time, in order, on a SerialWorker; a request that finds one of the same
// key still waiting (not begun) joins it instead of queueing, and is handed
// its outcome. At most one a key thus waits behind the running one.
template <class Outcome>
class JoiningWorker {
 public:
  using Done = std::function<void(const Outcome&)>;

  explicit JoiningWorker(std::string name) : worker_(std::move(name)), state_(std::make_shared<State>()) {}

  // Queues work, or joins the waiting request of the key (dropping this
  // work). done is called once with the outcome, on the worker's thread,
  // after the work has let go of what it holds. False when the worker
  // could not be started (done then never runs).
  bool submit(const void* key, std::function<Outcome()> work, Done done) const {
    std::lock_guard lock(state_->mutex);
    for (const auto& waiting : state_->waiting) {
      if (waiting->key == key) {
        waiting->done.push_back(std::move(done));
        ++state_->unanswered;
        return true;
      }
    }
    auto request = std::make_shared<Waiting>(Waiting{key, {std::move(done)}});
    const bool queued = worker_.submit([state = state_, request, work = std::move(work)]() mutable {
      std::size_t answering = 0;
      {
        // Begun: a later request waits on its own.
        std::lock_guard begun(state->mutex);
        std::erase(state->waiting, request);
        answering = request->done.size();
      }
      const Outcome outcome = work();
      work = nullptr;
      {
        // Come back: none of these waits any more when it is told.
        std::lock_guard answered(state->mutex);
        state->unanswered -= answering;
      }
      for (const auto& d : request->done) d(outcome);
    });
    if (queued) {
      state_->waiting.push_back(std::move(request));
      ++state_->unanswered;
    }
    return queued;
  }
  // Requests asked for whose work has not come back, those that joined
  // another included.
  std::size_t unanswered() const {
    std::lock_guard lock(state_->mutex);
    return state_->unanswered;
  }

 private:
  struct Waiting {
    const void* key;
    std::vector<Done> done;
  };
  struct State {
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<Waiting>> waiting;
    std::size_t unanswered = 0;
  };
  SerialWorker worker_;
  std::shared_ptr<State> state_;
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
  // Queues the job on the lane named `lane` (a window's label): the jobs of
  // one lane run one after another in the order queued, beside the command
  // thread and every other lane, so a read that takes seconds holds back no
  // one but its own window's reads of that kind. False when it cannot run.
  bool run_beside(std::string_view lane, std::function<void()> job);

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
  const std::chrono::milliseconds idle_timeout_;
  // One a window, made on its first job; the labels are the program's own
  // windows, so they stay few. Each lane's thread ends when idle.
  std::mutex lanes_mutex_;
  std::map<std::string, std::unique_ptr<WorkerPool>, std::less<>> lanes_;
  // Declared last, so it finishes its jobs first: they may still hand work
  // to the pools above.
  WorkerPool ordered_;
};

}  // namespace pelvorn::commands
