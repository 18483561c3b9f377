#pragma once
// Traffic rate samples, the traffic summary and the retention settings and
// clean-up result, with their JSON forms.

#include <cstdint>
#include <optional>

#include "core/json_writer.hpp"

namespace pelvorn {

// One machine-wide rate sample, bytes per second.
struct TrafficSample {
  std::int64_t timestamp = 0;
  std::uint64_t download_bps = 0;
  std::uint64_t upload_bps = 0;

  bool operator==(const TrafficSample&) const = default;
};

struct TrafficSummary {
  std::uint64_t download_bps = 0;
  std::uint64_t upload_bps = 0;
  std::uint64_t session_download_bytes = 0;
  std::uint64_t session_upload_bytes = 0;
  std::uint64_t sample_count = 0;
  bool live_sampler = false;
  std::optional<std::int64_t> last_sample;

  bool operator==(const TrafficSummary&) const = default;
};

struct RetentionSettings {
  std::uint32_t history_retention_days = 30;
  std::uint32_t traffic_retention_days = 7;

  bool operator==(const RetentionSettings&) const = default;
};

struct RetentionResult {
  std::uint64_t history_deleted = 0;
  std::uint64_t traffic_deleted = 0;
  std::uint64_t history_remaining = 0;
  std::uint64_t traffic_remaining = 0;

  bool operator==(const RetentionResult&) const = default;
};

void write_json(json::Writer& w, const TrafficSample& s);
void write_json(json::Writer& w, const TrafficSummary& s);
void write_json(json::Writer& w, const RetentionSettings& s);
void write_json(json::Writer& w, const RetentionResult& r);

}  // namespace pelvorn
