/*
 * Defines plain value types for traffic rates, totals and record retention, each paired with a
 * json_record overload that ties JSON keys to members. The json::Tag argument picks the overload,
 * so generic reading and writing code needs only the type. Members use underscores and keys use
 * camel case, and a new member reaches JSON only once it has a field entry here.
 */
#pragma once
// Traffic rate samples, the traffic summary and the retention settings and
// clean-up result, with their JSON forms.

#include <cstdint>
#include <optional>

#include "core/json_record.hpp"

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
  // Starts out empty, so a summary without a sample differs from one whose sample has timestamp 0.
  std::optional<std::int64_t> last_sample;

  bool operator==(const TrafficSummary&) const = default;
};

struct RetentionSettings {
  std::uint32_t history_retention_days = 30;
  std::uint32_t traffic_retention_days = 7;

  bool operator==(const RetentionSettings&) const = default;
};

// Deleted and remaining are separate counts for each kind of record; neither is derived from the
// other.
struct RetentionResult {
  std::uint64_t history_deleted = 0;
  std::uint64_t traffic_deleted = 0;
  std::uint64_t history_remaining = 0;
  std::uint64_t traffic_remaining = 0;

  bool operator==(const RetentionResult&) const = default;
};

// The entries follow the member order, which is also the order of values in the array form of a
// record.
constexpr auto json_record(json::Tag<TrafficSample>) {
  return json::record("TrafficSample", json::field("timestamp", &TrafficSample::timestamp),
                      json::field("downloadBps", &TrafficSample::download_bps),
                      json::field("uploadBps", &TrafficSample::upload_bps));
}

constexpr auto json_record(json::Tag<TrafficSummary>) {
  return json::record("TrafficSummary", json::field("downloadBps", &TrafficSummary::download_bps),
                      json::field("uploadBps", &TrafficSummary::upload_bps),
                      json::field("sessionDownloadBytes", &TrafficSummary::session_download_bytes),
                      json::field("sessionUploadBytes", &TrafficSummary::session_upload_bytes),
                      json::field("sampleCount", &TrafficSummary::sample_count),
                      json::field("liveSampler", &TrafficSummary::live_sampler),
                      json::field("lastSample", &TrafficSummary::last_sample));
}

// Neither field is marked or_default(), so the initial 30 and 7 do not stand in for a key missing
// from the JSON.
constexpr auto json_record(json::Tag<RetentionSettings>) {
  return json::record("RetentionSettings",
                      json::field("historyRetentionDays", &RetentionSettings::history_retention_days),
                      json::field("trafficRetentionDays", &RetentionSettings::traffic_retention_days));
}

constexpr auto json_record(json::Tag<RetentionResult>) {
  return json::record("RetentionResult", json::field("historyDeleted", &RetentionResult::history_deleted),
                      json::field("trafficDeleted", &RetentionResult::traffic_deleted),
                      json::field("historyRemaining", &RetentionResult::history_remaining),
                      json::field("trafficRemaining", &RetentionResult::traffic_remaining));
}

}  // namespace pelvorn
