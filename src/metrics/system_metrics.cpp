/*
 * Turns raw platform readings into one SystemMetrics value. Load is a difference between two
 * processor readings, so the state carries the earlier one across calls, while memory is worked
 * out afresh each time. Readers, clock and sleep are reached through MetricsSources.
 */
#include "metrics/system_metrics.hpp"

#include <thread>

namespace pelvorn::metrics {

std::string serialize_system_metrics(const SystemMetrics& m) { return to_json(m); }

MetricsSources MetricsSources::system() {
  return {
      .processor_times = platform::read_processor_times,
      .memory_status = platform::read_memory_status,
      .adapter_name = platform::read_display_adapter_name,
      .now = [] { return std::chrono::steady_clock::now(); },
      .sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
  };
}

// Call with mutex_ held, as snapshot() does.
void SystemMetricsState::sample_processor() {
  // A failed reading keeps the last load.
  const auto times = sources_.processor_times();
  if (!times) return;
  // With no earlier reading there is nothing to compare, so the load is 0.
  cpu_percent_ = previous_times_ ? platform::processor_load_percent(*previous_times_, *times) : 0.0f;
  previous_times_ = times;
}

SystemMetrics SystemMetricsState::snapshot() {
  std::lock_guard lock(mutex_);
  if (!primed_) {
    sample_processor();
    sources_.sleep(kPrimingPause);
    sample_processor();
    primed_ = true;
    last_sample_ = sources_.now();
  } else if (const auto now = sources_.now(); now - last_sample_ >= kResampleInterval) {
    sample_processor();
    // Moves on even when the reading failed, so a retry waits a full interval.
    last_sample_ = now;
  }

  const auto memory = sources_.memory_status().value_or(platform::MemoryStatus{});

  // A separate flag, so an absent name is remembered too.
  if (!adapter_read_) {
    gpu_name_ = sources_.adapter_name();
    adapter_read_ = true;
  }

  SystemMetrics m;
  m.cpu_percent = cpu_percent_;
  m.memory_total_bytes = memory.total_bytes;
  // Unsigned subtraction would wrap if available exceeded total; 16 total and 4 available give 12
  // used, 75 percent.
  m.memory_used_bytes = memory.total_bytes > memory.available_bytes ? memory.total_bytes - memory.available_bytes : 0;
  m.memory_percent = memory.total_bytes == 0
                         ? 0.0f
                         : static_cast<float>(static_cast<double>(m.memory_used_bytes) /
                                              static_cast<double>(memory.total_bytes) * 100.0);
  m.gpu_name = gpu_name_;
  return m;
}

SystemMetrics system_metrics_snapshot() {
  static SystemMetricsState state(MetricsSources::system());
  return state.snapshot();
}

}  // namespace pelvorn::metrics
