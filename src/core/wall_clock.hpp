#pragma once
// The wall clock as the store and the answers write times, and a monotonic
// clock beside it. Anyone may set the wall clock at any time (by hand, a
// time service correcting a bad hardware clock, a boot that reads a clock
// kept in local time): a reading of both tells such a step from time
// passing.

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace pelvorn {

// Milliseconds since the Unix epoch by the system clock; 0 when the clock
// reads earlier.
std::int64_t wall_clock_ms();

// The wall clock, read beside the monotonic clock. Each reading notes how
// far the wall clock stands from the monotonic one; a change of that
// distance is a step of the wall clock. Shared by the threads that stamp
// times and the clean-ups that judge them.
class WallClock {
 public:
  struct Sources {
    std::function<std::int64_t()> wall_ms;
    std::function<std::int64_t()> monotonic_ms;
  };
  // A change of the distance smaller than this is the two readings' own
  // jitter, not a step.
  static constexpr std::int64_t kStepMs = 1'000;
  // The longest period asked about (the longest retention, with a margin).
  static constexpr std::int64_t kLongestPeriodMs = 400LL * 86'400'000;

  explicit WallClock(Sources sources) : sources_(std::move(sources)) {}

  // The wall clock now.
  std::int64_t now_ms();
  // The monotonic clock now.
  std::int64_t monotonic_ms() const { return sources_.monotonic_ms(); }

  // How far the wall clock has stepped forward, net, since it stood
  // lowest against the monotonic clock within the last `period_ms` of this
  // run (its reading before the period included): 0 when it only moved
  // with time, or back, or by less than kStepMs. A clean-up that keeps `period_ms` cuts this much
  // further back than now_ms() - period_ms, so that nothing seen within
  // the period goes, whichever way the clock stepped meanwhile.
  std::int64_t stepped_forward_within(std::int64_t period_ms);

 private:
  // The wall clock minus the monotonic one, and when that was read.
  struct Offset {
    std::int64_t at = 0;
    std::int64_t offset = 0;
  };
  Offset read_locked();

  Sources sources_;
  std::mutex mutex_;
  // The lowest offsets: each the lowest from its reading on, oldest first
  // (so the offsets grow from front to back by more than kStepMs each).
  std::deque<Offset> lows_;
};

}  // namespace pelvorn
