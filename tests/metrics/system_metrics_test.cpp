/*
 * Checks how a metrics snapshot is built from injected sources. A fake machine supplies processor
 * ticks, memory figures, an adapter name and a clock that moves just when a test or the fake sleep
 * moves it, so timing is tested to the millisecond without real waiting. Processor load comes from
 * the difference between two tick readings, and the state object carries the last load and the
 * adapter answer from one call to the next. The last test reads the real machine instead.
 */
#include "metrics/system_metrics.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace pelvorn::metrics {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Processor readings advance by 100 ticks each, `busy` of them busy; every
// reading, pause and adapter lookup is logged.
struct FakeMachine {
  Clock::time_point now{};
  std::uint64_t busy = 0, total = 0;
  std::uint64_t busy_step = 25;
  platform::MemoryStatus memory{8000, 2000};
  std::optional<std::string> adapter;
  std::vector<std::string> log;

  MetricsSources sources() {
    // The callbacks capture this, so the fake must stay in place and outlive the state built from
    // them.
    return {
        .processor_times =
            [this] {
              busy += busy_step;
              total += 100;
              log.push_back("cpu");
              return std::optional(platform::ProcessorTimes{busy, total});
            },
        .memory_status = [this] { return std::optional(memory); },
        .adapter_name =
            [this] {
              log.push_back("adapter");
              return adapter;
            },
        .now = [this] { return now; },
        .sleep =
            [this](std::chrono::milliseconds d) {
              log.push_back("sleep " + std::to_string(d.count()));
              // Sleeping moves the fake clock too, so the second priming sample counts as taken at
              // 80 ms.
              now += d;
            },
    };
  }
};

TEST(SystemMetrics, FirstCallPrimesWithTwoSamples80msApart) {
  FakeMachine machine;
  machine.adapter = "Radeon";
  SystemMetricsState state(machine.sources());
  const auto m = state.snapshot();
  EXPECT_EQ(machine.log, (std::vector<std::string>{"cpu", "sleep 80", "cpu", "adapter"}));
  // The readings 25/100 and 50/200 differ by 25 busy ticks out of 100, hence 25%.
  EXPECT_FLOAT_EQ(m.cpu_percent, 25.0f);
  EXPECT_EQ(m.memory_total_bytes, 8000u);
  EXPECT_EQ(m.memory_used_bytes, 6000u);
  EXPECT_FLOAT_EQ(m.memory_percent, 75.0f);
  EXPECT_EQ(m.gpu_name, "Radeon");
  EXPECT_EQ(m.gpu_percent, std::nullopt);
  EXPECT_EQ(serialize_system_metrics(m),
            R"({"cpuPercent":25.0,"memoryUsedBytes":6000,"memoryTotalBytes":8000,"memoryPercent":75.0,)"
            R"("gpuName":"Radeon","gpuPercent":null})");
}

TEST(SystemMetrics, ProcessorIsResampledOnlyFrom1500msAfterTheLastSample) {
  FakeMachine machine;
  SystemMetricsState state(machine.sources());
  state.snapshot();  // samples at t = 80 ms
  // From here a fresh sample reads 75%, which can't be mistaken for the kept 25%.
  machine.busy_step = 75;

  machine.now += 1000ms;
  machine.memory = {8000, 4000};
  auto m = state.snapshot();
  EXPECT_FLOAT_EQ(m.cpu_percent, 25.0f) << "too soon: the last load again";
  EXPECT_EQ(m.memory_used_bytes, 4000u) << "memory is read on every call";

  machine.now += 499ms;  // 1499 ms after the sample
  EXPECT_FLOAT_EQ(state.snapshot().cpu_percent, 25.0f);

  machine.now += 1ms;  // exactly 1500 ms
  EXPECT_FLOAT_EQ(state.snapshot().cpu_percent, 75.0f);

  machine.busy_step = 10;
  machine.now += 1499ms;  // measured from the new sample
  EXPECT_FLOAT_EQ(state.snapshot().cpu_percent, 75.0f);
  machine.now += 1ms;
  EXPECT_FLOAT_EQ(state.snapshot().cpu_percent, 10.0f);
}

TEST(SystemMetrics, AdapterIsAskedOnceAndItsAbsenceHoldsForTheRun) {
  FakeMachine machine;
  SystemMetricsState state(machine.sources());
  EXPECT_EQ(state.snapshot().gpu_name, std::nullopt);
  machine.adapter = "installed later";
  // Ten seconds is far past the 1500 ms processor limit, so age alone brings no second lookup.
  machine.now += 10s;
  EXPECT_EQ(state.snapshot().gpu_name, std::nullopt);
  EXPECT_EQ(std::count(machine.log.begin(), machine.log.end(), "adapter"), 1);
}

TEST(SystemMetrics, MemoryFiguresNeverDivideByZeroOrUnderflow) {
  struct Case {
    platform::MemoryStatus memory;
    std::uint64_t used;
    float percent;
  };
  // Used is total minus available, held at 0 where the unsigned subtraction would wrap; a zero
  // total gives 0%. For {3, 2}, used is 1 and 1/3 gives 33.333332%.
  const Case cases[] = {
      {{0, 0}, 0, 0.0f},
      {{1000, 1500}, 0, 0.0f},  // more available than total
      {{3, 2}, 1, 33.333332f},
  };
  for (const auto& c : cases) {
    FakeMachine machine;
    machine.memory = c.memory;
    SystemMetricsState state(machine.sources());
    const auto m = state.snapshot();
    EXPECT_EQ(m.memory_used_bytes, c.used);
    EXPECT_FLOAT_EQ(m.memory_percent, c.percent);
  }
}

TEST(SystemMetrics, RealMachineGivesSaneFigures) {
  // Load and hardware differ between machines, so mostly ranges are checked here.
  const auto m = system_metrics_snapshot();
  EXPECT_GT(m.memory_total_bytes, 0u);
  EXPECT_LE(m.memory_used_bytes, m.memory_total_bytes);
  EXPECT_GE(m.cpu_percent, 0.0f);
  EXPECT_LE(m.cpu_percent, 100.0f);
  EXPECT_GT(m.memory_percent, 0.0f);
  EXPECT_LE(m.memory_percent, 100.0f);
  EXPECT_EQ(m.gpu_percent, std::nullopt);
}

}  // namespace
}  // namespace pelvorn::metrics
