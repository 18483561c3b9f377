#include "core/wall_clock.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace pelvorn {
namespace {

TEST(WallClockMs, FollowsTheSystemClockInMilliseconds) {
  using namespace std::chrono;
  const auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  const auto now = wall_clock_ms();
  const auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  EXPECT_GE(now, before);
  EXPECT_LE(now, after);
  EXPECT_GT(now, 1'600'000'000'000);  // a plausible date after 2020
}

}  // namespace
}  // namespace pelvorn
