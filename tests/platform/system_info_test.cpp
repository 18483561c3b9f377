/*
 * Tests the load calculation on fixed tick counts, then checks the real memory and processor
 * readers only for relations that hold on any machine.
 */
#include "platform/system_info.hpp"

#include <gtest/gtest.h>

namespace pelvorn::platform {
namespace {

TEST(ProcessorLoad, IsBusyShareOfElapsedTicks) {
  struct Case {
    ProcessorTimes a, b;
    float percent;
  };
  const Case cases[] = {
      {{100, 1000}, {150, 1100}, 50.0f},  // half of the new ticks busy
      {{100, 1000}, {100, 1100}, 0.0f},   // idle
      {{100, 1000}, {200, 1100}, 100.0f},
      {{100, 1000}, {100, 1000}, 0.0f},   // no tick passed: no division by zero
      {{500, 1000}, {400, 900}, 0.0f},    // counters went backwards
  };
  // The first case gains 50 busy ticks out of 100 in total, hence 50 percent.
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(processor_load_percent(c.a, c.b), c.percent) << c.b.busy << "/" << c.b.total;
  }
}

TEST(SystemInfo, RealReadersGiveSaneFigures) {
  const auto memory = read_memory_status();
  ASSERT_TRUE(memory);
  EXPECT_GT(memory->total_bytes, 64ull << 20);
  EXPECT_LE(memory->available_bytes, memory->total_bytes);

  const auto a = read_processor_times();
  const auto b = read_processor_times();
  ASSERT_TRUE(a && b);
  EXPECT_GT(a->total, 0u);
  EXPECT_LE(a->busy, a->total);
  // Two readings in quick succession may be equal, so the total need not grow; the load is then 0,
  // which the range below allows.
  EXPECT_GE(b->total, a->total);
  const float load = processor_load_percent(*a, *b);
  EXPECT_GE(load, 0.0f);
  EXPECT_LE(load, 100.0f);
}

}  // namespace
}  // namespace pelvorn::platform
