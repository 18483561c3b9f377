#include "commands/task_runtime.hpp"

#include "platform/thread.hpp"

namespace pelvorn::commands {

std::string failure_text(std::string_view what_failed, std::exception_ptr error) {
  std::string text(what_failed);
  try {
    std::rethrow_exception(std::move(error));
  } catch (const std::exception& e) {
    text += ": ";
    text += e.what();
  } catch (...) {
  }
  return text;
}

namespace {

// Takes the first job and runs it with the lock released. What it throws is
// dropped (the job's owner learns of its failure its own way; the thread
// goes on), and what it holds goes before the lock is taken again.
void run_next_unlocked(std::deque<std::function<void()>>& jobs, std::unique_lock<std::mutex>& lock) {
  auto job = std::move(jobs.front());
  jobs.pop_front();
  lock.unlock();
  try {
    job();
  } catch (...) {
  }
  job = nullptr;
  lock.lock();
}

}  // namespace

WorkerPool::WorkerPool(std::string name, std::size_t max_threads, std::chrono::milliseconds idle_timeout)
    : name_(std::move(name)), max_threads_(max_threads == 0 ? 1 : max_threads), idle_timeout_(idle_timeout) {}

WorkerPool::~WorkerPool() {
  std::map<std::thread::id, std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (auto& [id, t] : threads) t.join();
}

std::vector<std::thread> WorkerPool::take_finished() {
  std::vector<std::thread> out;
  for (const auto id : finished_) {
    if (auto node = threads_.extract(id)) out.push_back(std::move(node.mapped()));
  }
  finished_.clear();
  return out;
}

bool WorkerPool::submit(std::function<void()> job) {
  std::vector<std::thread> finished;
  bool accepted = true;
  {
    std::lock_guard lock(mutex_);
    finished = take_finished();
    jobs_.push_back(std::move(job));
    // Each idle thread takes one queued job; a job beyond them gets a new
    // thread while the bound allows.
    if (jobs_.size() > idle_ && threads_.size() < max_threads_) {
      try {
        std::thread t([this] { work(); });
        const auto id = t.get_id();
        threads_.emplace(id, std::move(t));
      } catch (const std::system_error&) {
        // No new thread: a running one takes the job when it is free.
        if (threads_.empty()) {
          jobs_.pop_back();
          accepted = false;
        }
      }
    }
  }
  wake_.notify_one();
  for (auto& t : finished) t.join();
  return accepted;
}

std::size_t WorkerPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size() - finished_.size();
}

void WorkerPool::work() {
  platform::set_current_thread_name(name_);
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!jobs_.empty()) {
      run_next_unlocked(jobs_, lock);
      continue;
    }
    if (stopping_) return;  // the destructor joins this thread
    ++idle_;
    const bool woken = wake_.wait_for(lock, idle_timeout_, [this] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (!woken) break;
  }
  // Ended for being idle: the next submit or the destructor joins it.
  finished_.push_back(std::this_thread::get_id());
}

struct SerialWorker::Queue {
  explicit Queue(std::string n) : name(std::move(n)) {}
  const std::string name;
  mutable std::mutex mutex;
  std::deque<std::function<void()>> jobs;
  bool running = false;
  std::size_t unfinished = 0;
};

SerialWorker::SerialWorker(std::string name) : queue_(std::make_shared<Queue>(std::move(name))) {}

bool SerialWorker::submit(std::function<void()> job) const {
  std::lock_guard lock(queue_->mutex);
  queue_->jobs.push_back(std::move(job));
  ++queue_->unfinished;
  if (queue_->running) return true;
  const bool started = platform::spawn_detached_thread(queue_->name, [queue = queue_] {
    std::unique_lock lock(queue->mutex);
    while (!queue->jobs.empty()) {
      run_next_unlocked(queue->jobs, lock);
      --queue->unfinished;
    }
    queue->running = false;
  });
  if (!started) {
    queue_->jobs.pop_back();
    --queue_->unfinished;
    return false;
  }
  queue_->running = true;
  return true;
}

std::size_t SerialWorker::pending() const {
  std::lock_guard lock(queue_->mutex);
  return queue_->unfinished;
}

TaskRuntime::TaskRuntime(TaskRuntimeLimits limits)
    : tasks_("pelvorn-task", limits.task_threads, limits.idle_timeout),
      blocking_("pelvorn-blocking", limits.blocking_threads, limits.idle_timeout),
      idle_timeout_(limits.idle_timeout),
      ordered_("pelvorn-commands", 1, limits.idle_timeout) {}

bool TaskRuntime::run_beside(std::string_view lane, std::function<void()> job) {
  WorkerPool* pool = nullptr;
  {
    std::lock_guard lock(lanes_mutex_);
    auto it = lanes_.find(lane);
    if (it == lanes_.end()) {
      it = lanes_.emplace(std::string(lane), std::make_unique<WorkerPool>("pelvorn-reads", 1, idle_timeout_)).first;
    }
    pool = it->second.get();
  }
  // A lane is never removed before the run time goes.
  return pool->submit(std::move(job));
}

}  // namespace pelvorn::commands
