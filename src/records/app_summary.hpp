/*
 * Holds one row as plain values and pairs each JSON key with a member pointer, so the JSON form
 * depends on that list and not on the order of the members. Nothing is computed here: the id, the
 * sums and the score are whatever the code that fills the record puts in.
 */
#pragma once
// One running process with its connections, traffic, highest risk score and
// the actions of its firewall rule, as the applications page lists it.

#include <cstdint>
#include <optional>
#include <string>

#include "core/json_record.hpp"
#include "records/firewall.hpp"

namespace pelvorn {

struct AppSummary {
  std::string id;  // process name, "-", pid
  std::string process_name;
  std::uint32_t pid = 0;
  std::optional<std::string> executable_path;
  std::uint32_t connections = 0;
  std::string top_host;
  std::optional<std::string> country;
  std::uint8_t threat_score = 0;
  std::uint64_t download_bytes = 0;
  std::uint64_t upload_bytes = 0;
  std::int64_t first_seen = 0;
  // An empty optional is distinct from RuleAction::Ask, which is an action in its own right, so
  // the two compare unequal.
  std::optional<RuleAction> inbound_action;
  std::optional<RuleAction> outbound_action;
  bool operator==(const AppSummary&) const = default;
};
// The tag carries only the type, so this overload is picked without an AppSummary object. The
// defaulted equality takes in a new member by itself, but this list does not: it needs its own
// field line.
constexpr auto json_record(json::Tag<AppSummary>) {
  return json::record("AppSummary", json::field("id", &AppSummary::id),
                      json::field("processName", &AppSummary::process_name), json::field("pid", &AppSummary::pid),
                      json::field("executablePath", &AppSummary::executable_path),
                      json::field("connections", &AppSummary::connections),
                      json::field("topHost", &AppSummary::top_host), json::field("country", &AppSummary::country),
                      json::field("threatScore", &AppSummary::threat_score),
                      json::field("downloadBytes", &AppSummary::download_bytes),
                      json::field("uploadBytes", &AppSummary::upload_bytes),
                      json::field("firstSeen", &AppSummary::first_seen),
                      json::field("inboundAction", &AppSummary::inbound_action),
                      json::field("outboundAction", &AppSummary::outbound_action));
}

}  // namespace pelvorn
