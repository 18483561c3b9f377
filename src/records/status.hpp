/*
 * Holds a snapshot of the core's state as plain values and names the JSON key of each. It does not
 * refresh itself, so its counts and flags are as old as the moment it was filled.
 */
#pragma once
// The core status the interface shows on its about page, with its JSON form.

#include <cstdint>
#include <optional>
#include <string>

#include "core/json_record.hpp"

namespace pelvorn {

struct CoreStatus {
  std::string platform;
  std::string app_version;
  std::string database_path;
  std::uint64_t connection_count = 0;
  std::uint64_t history_count = 0;
  bool seeded = false;
  bool live_collector = false;
  // Optional, so that a missing time can be told from the number 0; last_traffic_sample below
  // works the same way.
  std::optional<std::int64_t> last_refresh;
  bool traffic_sampler = false;
  std::optional<std::int64_t> last_traffic_sample;

  bool operator==(const CoreStatus&) const = default;
};

// A member left out of this list would still count in operator== but would not be part of the JSON
// description.
constexpr auto json_record(json::Tag<CoreStatus>) {
  return json::record("CoreStatus", json::field("platform", &CoreStatus::platform),
                      json::field("appVersion", &CoreStatus::app_version),
                      json::field("databasePath", &CoreStatus::database_path),
                      json::field("connectionCount", &CoreStatus::connection_count),
                      json::field("historyCount", &CoreStatus::history_count),
                      json::field("seeded", &CoreStatus::seeded),
                      json::field("liveCollector", &CoreStatus::live_collector),
                      json::field("lastRefresh", &CoreStatus::last_refresh),
                      json::field("trafficSampler", &CoreStatus::traffic_sampler),
                      json::field("lastTrafficSample", &CoreStatus::last_traffic_sample));
}

}  // namespace pelvorn
