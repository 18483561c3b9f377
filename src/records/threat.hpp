/*
 * Carries the assessment of one connection and the tally of many. An assessment has its own copy
 * of the connection's identifying values, so it can be read and written without the
 * ConnectionRecord. Factors and summaries get their JSON form from a field list, while the
 * assessment has a write_json of its own.
 */
#pragma once
// The risk assessment of one connection: its score, level, the weighted
// factors behind it and a one-line reason; and the per-level counts of a
// set of assessments.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_record.hpp"
#include "records/connection.hpp"

namespace pelvorn {

// The order has to match the names in json_enum below: medium has ordinal 2 and takes the third
// name, "medium". A new level goes into the same place in both.
enum class ThreatLevel { safe, low, medium, high, critical };

constexpr auto json_enum(json::Tag<ThreatLevel>) { return json::names("safe", "low", "medium", "high", "critical"); }

struct ThreatFactor {
  std::string code;
  std::string label;
  std::uint8_t weight = 0;  // 0 for informational factors

  bool operator==(const ThreatFactor&) const = default;
};

constexpr auto json_record(json::Tag<ThreatFactor>) {
  return json::record("ThreatFactor", json::field("code", &ThreatFactor::code),
                      json::field("label", &ThreatFactor::label), json::field("weight", &ThreatFactor::weight));
}

struct ThreatAssessment {
  std::string connection_id;
  std::int64_t timestamp = 0;
  std::string process_name;
  std::optional<std::string> executable_path;
  std::string remote_ip;
  std::uint16_t remote_port = 0;
  Protocol protocol = Protocol::TCP;
  Direction direction = Direction::outbound;
  std::optional<std::string> domain;
  std::optional<std::string> country;
  // Score and level are separate members and nothing in this type keeps them in step, so code that
  // changes one has to set the other.
  std::uint8_t score = 0;
  ThreatLevel level = ThreatLevel::safe;
  std::vector<ThreatFactor> factors;  // in the order the rules fired
  std::string why;

  bool operator==(const ThreatAssessment&) const = default;
};

void write_json(json::Writer& w, const ThreatAssessment& a);

// Has one counter per ThreatLevel beside the total, so a new level needs a counter and a JSON
// field here as well.
struct ThreatSummary {
  std::uint32_t total = 0;
  std::uint32_t safe = 0;
  std::uint32_t low = 0;
  std::uint32_t medium = 0;
  std::uint32_t high = 0;
  std::uint32_t critical = 0;
  // Starts at 0, so an empty set and a set of zero scores look alike here; total tells them apart.
  std::uint8_t top_score = 0;

  bool operator==(const ThreatSummary&) const = default;
};

constexpr auto json_record(json::Tag<ThreatSummary>) {
  return json::record("ThreatSummary", json::field("total", &ThreatSummary::total),
                      json::field("safe", &ThreatSummary::safe), json::field("low", &ThreatSummary::low),
                      json::field("medium", &ThreatSummary::medium), json::field("high", &ThreatSummary::high),
                      json::field("critical", &ThreatSummary::critical),
                      json::field("topScore", &ThreatSummary::top_score));
}

}  // namespace pelvorn
