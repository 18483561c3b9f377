#pragma once
// A wall clock and a monotonic clock that a test moves: time passing moves
// both, a step moves the wall clock alone.

#include <cstdint>

#include "core/wall_clock.hpp"

namespace pelvorn::testing {

struct SteppedClock {
  explicit SteppedClock(std::int64_t wall_ms) : wall(wall_ms) {}
  SteppedClock(const SteppedClock&) = delete;
  SteppedClock& operator=(const SteppedClock&) = delete;

  // Time passes; returns the wall clock as read.
  std::int64_t pass(std::int64_t ms) {
    wall += ms;
    monotonic += ms;
    return clock.now_ms();
  }
  // The wall clock is set; returns it as read.
  std::int64_t step(std::int64_t ms) {
    wall += ms;
    return clock.now_ms();
  }

  std::int64_t wall;
  std::int64_t monotonic = 1'000'000;
  WallClock clock{{.wall_ms = [this] { return wall; }, .monotonic_ms = [this] { return monotonic; }}};
};

}  // namespace pelvorn::testing
