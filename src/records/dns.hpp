/*
 * Groups three plain records, each followed by the field list that describes its JSON form.
 * ProcessDomains holds whole DnsActivity rows, so the element type of its "domains" field is
 * described by the DnsActivity list, and a key changed there affects the grouped form too.
 */
#pragma once
// DNS activity (one process and remote name pair seen on outbound
// connections), the per-country counts of the world map and the activity
// grouped per process, with their JSON forms.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_record.hpp"

namespace pelvorn {

struct DnsActivity {
  // Has the form made by dns_activity_key: process "Curl.EXE" and name "Example.COM" give
  // "curl.exe:example.com", so spellings that differ only in ASCII case share one id.
  std::string id;
  std::string process_name;
  std::optional<std::string> executable_path;
  std::string domain;
  std::string remote_ip;
  std::int64_t first_seen = 0;
  std::int64_t last_seen = 0;
  std::uint32_t hit_count = 0;
  std::optional<std::string> country;
  bool is_active = false;

  // Compares the times and the hit count as well, so two states of the same row are unequal once a
  // counter moves.
  bool operator==(const DnsActivity&) const = default;
};

constexpr auto json_record(json::Tag<DnsActivity>) {
  return json::record("DnsActivity", json::field("id", &DnsActivity::id),
                      json::field("processName", &DnsActivity::process_name),
                      json::field("executablePath", &DnsActivity::executable_path),
                      json::field("domain", &DnsActivity::domain), json::field("remoteIp", &DnsActivity::remote_ip),
                      json::field("firstSeen", &DnsActivity::first_seen),
                      json::field("lastSeen", &DnsActivity::last_seen),
                      json::field("hitCount", &DnsActivity::hit_count), json::field("country", &DnsActivity::country),
                      json::field("isActive", &DnsActivity::is_active));
}

struct CountryStat {
  // A plain string, so unlike DnsActivity::country it cannot be absent; a missing country has to
  // be expressed as some text.
  std::string country;
  std::string country_code;
  std::uint32_t connection_count = 0;
  std::uint32_t domain_count = 0;

  bool operator==(const CountryStat&) const = default;
};

constexpr auto json_record(json::Tag<CountryStat>) {
  return json::record("CountryStat", json::field("country", &CountryStat::country),
                      json::field("countryCode", &CountryStat::country_code),
                      json::field("connectionCount", &CountryStat::connection_count),
                      json::field("domainCount", &CountryStat::domain_count));
}

struct ProcessDomains {
  std::string process_name;
  std::optional<std::string> executable_path;
  // The rows are held by value, so a group stays valid after the rows it was built from are gone.
  std::vector<DnsActivity> domains;
  // A stored number that is not derived from the vector; code that adds or removes rows has to
  // update it too.
  std::uint32_t total_hits = 0;

  bool operator==(const ProcessDomains&) const = default;
};

constexpr auto json_record(json::Tag<ProcessDomains>) {
  return json::record("ProcessDomains", json::field("processName", &ProcessDomains::process_name),
                      json::field("executablePath", &ProcessDomains::executable_path),
                      json::field("domains", &ProcessDomains::domains),
                      json::field("totalHits", &ProcessDomains::total_hits));
}

}  // namespace pelvorn
