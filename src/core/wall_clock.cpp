#include "core/wall_clock.hpp"

#include <algorithm>
#include <chrono>

namespace pelvorn {

namespace {

// Bounds what a clock stepping again and again keeps: two neighbours merge
// into the earlier offset at the later time, which keeps more, never less.
constexpr std::size_t kMostLows = 64;

}  // namespace

std::int64_t wall_clock_ms() {
  using namespace std::chrono;
  const auto since = system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  const auto secs = duration_cast<seconds>(since);
  const auto nanos = duration_cast<nanoseconds>(since - secs);
  return static_cast<std::int64_t>(secs.count()) * 1000 + static_cast<std::int64_t>(nanos.count() / 1'000'000);
}

WallClock::Offset WallClock::read_locked() {
  const std::int64_t mono = sources_.monotonic_ms();
  const std::int64_t wall = sources_.wall_ms();
  const Offset now{mono, wall - mono};
  while (!lows_.empty() && lows_.back().offset > now.offset) lows_.pop_back();
  if (lows_.empty() || now.offset > lows_.back().offset + kStepMs) lows_.push_back(now);
  while (lows_.size() >= 2 && lows_[1].at <= mono - kLongestPeriodMs) lows_.pop_front();
  if (lows_.size() > kMostLows) {
    lows_[1].offset = lows_[0].offset;
    lows_.pop_front();
  }
  return now;
}

std::int64_t WallClock::now_ms() {
  std::lock_guard lock(mutex_);
  const Offset now = read_locked();
  return now.at + now.offset;
}

std::int64_t WallClock::stepped_forward_within(std::int64_t period_ms) {
  std::lock_guard lock(mutex_);
  const Offset now = read_locked();
  // The offset in force when the period began: that of the last low read
  // at or before its start (a later reading before the start can only have
  // stood higher), else the oldest this run knows.
  const std::int64_t start = now.at - std::max<std::int64_t>(period_ms, 0);
  std::int64_t lowest = lows_.front().offset;
  for (const Offset& low : lows_) {
    if (low.at > start) break;
    lowest = low.offset;
  }
  const std::int64_t stepped = now.offset - lowest;
  return stepped < kStepMs ? 0 : stepped;
}

}  // namespace pelvorn
