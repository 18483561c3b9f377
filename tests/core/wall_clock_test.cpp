#include "core/wall_clock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "support/stepped_clock.hpp"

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

// How far a clean-up keeping a period must cut further back: the wall
// clock's net step forward since its lowest within the period.
TEST(WallClockSteps, AForwardStepWithinThePeriodIsAllowedForAndNothingElse) {
  constexpr std::int64_t kMinute = 60'000;
  constexpr std::int64_t kDay = 86'400'000;
  constexpr std::int64_t kYear = 365 * kDay;
  struct Move {
    bool step;  // else time passes
    std::int64_t ms;
  };
  struct Case {
    const char* name;
    std::vector<Move> moves;
    std::int64_t period;
    std::int64_t expected;
  };
  const Case cases[] = {
      {"time only passes", {{false, kMinute}, {false, kDay}}, 30 * kDay, 0},
      {"a year forward, minutes ago", {{false, kMinute}, {true, kYear}, {false, kMinute}}, 30 * kDay, kYear},
      {"a day back", {{false, kMinute}, {true, -kDay}, {false, kMinute}}, 30 * kDay, 0},
      {"a day back, then to true time", {{true, -kDay}, {false, kMinute}, {true, kDay}}, 30 * kDay, kDay},
      {"forward, then back by as much", {{true, kYear}, {false, kMinute}, {true, -kYear}}, 30 * kDay, 0},
      {"a step older than the period", {{true, kYear}, {false, 2 * kDay}}, kDay, 0},
      {"two steps, one within the period", {{true, kYear}, {false, 2 * kDay}, {true, kDay}}, kDay, kDay},
      {"readings' jitter", {{true, 400}, {false, kMinute}, {true, -300}, {true, 500}}, kDay, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::SteppedClock clock(1'800'000'000'000);
    clock.pass(0);
    for (const Move& m : c.moves) {
      if (m.step) {
        clock.step(m.ms);
      } else {
        clock.pass(m.ms);
      }
    }
    EXPECT_EQ(clock.clock.stepped_forward_within(c.period), c.expected);
    EXPECT_EQ(clock.clock.now_ms(), clock.wall);
  }
}

// A clock stepping without end keeps a bounded memory, never one that
// allows less than it stepped.
TEST(WallClockSteps, ManyStepsAllowForAtLeastAllOfThem) {
  testing::SteppedClock clock(1'800'000'000'000);
  clock.pass(0);
  for (int i = 0; i < 1000; ++i) {
    clock.step(5'000);
    clock.pass(1'000);
  }
  EXPECT_GE(clock.clock.stepped_forward_within(86'400'000), 1000 * 5'000);
}

}  // namespace
}  // namespace pelvorn
