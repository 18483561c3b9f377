#pragma once
// A bounded first-in-first-out queue that holds each value once: pushing a
// value already queued does nothing, and pushing onto a full queue drops
// the oldest value first. `DistinctQueue` is not synchronised (its owner
// locks it); `WaitingDistinctQueue` is, and lets a consumer sleep until a
// value arrives instead of polling.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace pelvorn {

template <class T>
class DistinctQueue {
 public:
  explicit DistinctQueue(std::size_t capacity) : capacity_(capacity) {}

  // False when the value was already queued.
  bool push(T value) {
    if (std::find(items_.begin(), items_.end(), value) != items_.end()) return false;
    if (items_.size() >= capacity_) items_.pop_front();
    items_.push_back(std::move(value));
    return true;
  }

  std::optional<T> pop() {
    if (items_.empty()) return std::nullopt;
    T v = std::move(items_.front());
    items_.pop_front();
    return v;
  }

  std::size_t size() const { return items_.size(); }
  std::vector<T> snapshot() const { return {items_.begin(), items_.end()}; }

 private:
  std::size_t capacity_;
  std::deque<T> items_;
};

// A DistinctQueue behind its own lock, whose consumers may wait for it.
template <class T>
class WaitingDistinctQueue {
 public:
  explicit WaitingDistinctQueue(std::size_t capacity) : queue_(capacity) {}

  // Wakes one waiting consumer when the value was queued.
  bool push(T value) {
    bool queued;
    {
      std::lock_guard lock(mutex_);
      queued = queue_.push(std::move(value));
    }
    if (queued) ready_.notify_one();
    return queued;
  }

  std::optional<T> try_pop() {
    std::lock_guard lock(mutex_);
    return queue_.pop();
  }

  // The oldest value, once there is one.
  T wait_pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return queue_.size() > 0; });
    return std::move(*queue_.pop());
  }

  std::vector<T> snapshot() const {
    std::lock_guard lock(mutex_);
    return queue_.snapshot();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  DistinctQueue<T> queue_;
};

}  // namespace pelvorn
