#pragma once
// A small snapshot of the machine for the interface: processor load, physical
// memory and the display adapter's name.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/json_record.hpp"
#include "platform/system_info.hpp"

namespace pelvorn::metrics {

struct SystemMetrics {
  float cpu_percent = 0.0f;
  std::uint64_t memory_used_bytes = 0;
  std::uint64_t memory_total_bytes = 0;
  float memory_percent = 0.0f;
  std::optional<std::string> gpu_name;
  // The adapter's load is not measured; always absent.
  std::optional<float> gpu_percent;
};

// Its JSON form, absent values as null.
constexpr auto json_record(json::Tag<SystemMetrics>) {
  return json::record("SystemMetrics", json::field("cpuPercent", &SystemMetrics::cpu_percent),
                      json::field("memoryUsedBytes", &SystemMetrics::memory_used_bytes),
                      json::field("memoryTotalBytes", &SystemMetrics::memory_total_bytes),
                      json::field("memoryPercent", &SystemMetrics::memory_percent),
                      json::field("gpuName", &SystemMetrics::gpu_name),
                      json::field("gpuPercent", &SystemMetrics::gpu_percent));
}
std::string serialize_system_metrics(const SystemMetrics& m);

// Where the figures come from; system() reads the machine.
struct MetricsSources {
  std::function<std::optional<platform::ProcessorTimes>()> processor_times;
  std::function<std::optional<platform::MemoryStatus>()> memory_status;
  std::function<std::optional<std::string>()> adapter_name;
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;

  static MetricsSources system();
};

// The metrics state: the processor reader with its last sample, and the
// adapter name read once. One lock serialises every snapshot completely.
class SystemMetricsState {
 public:
  // Pause between the two processor samples of the first snapshot.
  static constexpr std::chrono::milliseconds kPrimingPause{80};
  // A snapshot takes a new processor sample only this long after the last.
  static constexpr std::chrono::milliseconds kResampleInterval{1500};

  explicit SystemMetricsState(MetricsSources sources) : sources_(std::move(sources)) {}

  // The first call samples the processor twice, kPrimingPause apart (holding
  // the lock), so its load covers that pause; later calls re-sample only
  // after kResampleInterval and otherwise repeat the last load. Memory is
  // read on every call; the adapter name on the first call only, for good.
  SystemMetrics snapshot();

 private:
  void sample_processor();

  std::mutex mutex_;
  MetricsSources sources_;
  bool primed_ = false;
  std::chrono::steady_clock::time_point last_sample_{};
  std::optional<platform::ProcessorTimes> previous_times_;
  float cpu_percent_ = 0.0f;
  bool adapter_read_ = false;
  std::optional<std::string> gpu_name_;
};

// The process-wide state over the machine's own readers; never fails.
SystemMetrics system_metrics_snapshot();

}  // namespace pelvorn::metrics
