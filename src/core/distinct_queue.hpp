#pragma once
// A bounded first-in-first-out queue that holds each value once: pushing a
// value already queued does nothing, and pushing onto a full queue drops
// the oldest value first. Not synchronised: its owner locks it.

#include <algorithm>
#include <cstddef>
#include <deque>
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

}  // namespace pelvorn
