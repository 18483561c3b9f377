/*
 * Turns the connection snapshot into one row per process name and pid. One pass over the records
 * fills the groups, each with its row and a table of host counts; a second pass picks each top
 * host and looks up the rule; then the rows are moved out, sorted and cut. A failed snapshot load
 * ends the call with its error.
 */
#include "storage/app_summary.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>

#include "storage/firewall.hpp"
#include "storage/snapshot.hpp"

namespace pelvorn::storage {

namespace {

constexpr std::int64_t kSnapshotLimit = 5000;
constexpr std::uint8_t kUnscoredThreat = 15;

const std::string& host_of(const ConnectionRecord& r) { return r.domain ? *r.domain : r.remote_ip; }

struct HostCount {
  std::uint32_t count = 0;
  std::size_t first_seen = 0;  // order of first appearance, for ties
};

struct Group {
  AppSummary row;
  std::unordered_map<std::string, HostCount> hosts;
};

}  // namespace

StorageResult<std::vector<AppSummary>> summarize_applications(Storage& store, std::size_t limit) {
  auto records = load_connections(store, kSnapshotLimit);
  if (!records) return std::unexpected(records.error());

  std::vector<Group> groups;
  // Keys view the names inside `records`, which must stay unchanged while this map is used; values
  // are positions, because growing `groups` can move its elements.
  std::map<std::pair<std::string_view, std::uint32_t>, std::size_t> index;
  for (const ConnectionRecord& r : *records) {
    const auto [it, added] = index.try_emplace({r.process_name, r.pid}, groups.size());
    if (added) {
      Group& g = groups.emplace_back();
      AppSummary& s = g.row;
      s.id = r.process_name + "-" + std::to_string(r.pid);
      s.process_name = r.process_name;
      s.pid = r.pid;
      s.executable_path = r.executable_path;
      s.country = r.country;
      s.connections = 1;
      s.download_bytes = r.bytes_received;
      s.upload_bytes = r.bytes_sent;
      s.first_seen = r.timestamp;
      s.threat_score = r.threat_score.value_or(kUnscoredThreat);
    } else {
      AppSummary& s = groups[it->second].row;
      s.connections += 1;
      s.download_bytes += r.bytes_received;
      s.upload_bytes += r.bytes_sent;
      s.first_seen = std::min(s.first_seen, r.timestamp);
      // A later unscored record counts as 0 and changes nothing: unscored then 40 gives 15, then
      // 40; 5 then unscored stays 5.
      s.threat_score = std::max(s.threat_score, r.threat_score.value_or(0));
    }
    auto& hosts = groups[it->second].hosts;
    // The size is taken before the insertion, so the first host gets 0 and the next 1; a known
    // host keeps its number.
    const auto [h, new_host] = hosts.try_emplace(host_of(r), HostCount{0, hosts.size()});
    h->second.count += 1;
  }

  for (Group& g : groups) {
    const HostCount* best = nullptr;
    for (const auto& [host, hc] : g.hosts) {
      // The map iterates in no fixed order, so the tie rule is what makes the pick repeatable.
      if (best == nullptr || hc.count > best->count || (hc.count == best->count && hc.first_seen < best->first_seen)) {
        best = &hc;
        g.row.top_host = host;
      }
    }
    // A failed lookup leaves the actions empty; the list is still useful.
    auto rule = find_app_rule(store, g.row.process_name, g.row.executable_path);
    if (rule && *rule) {
      g.row.inbound_action = (*rule)->inbound;
      g.row.outbound_action = (*rule)->outbound;
    }
  }

  std::vector<AppSummary> rows;
  rows.reserve(groups.size());
  for (Group& g : groups) rows.push_back(std::move(g.row));
  // Stable, so groups with equal counts stay in order of first appearance.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const AppSummary& a, const AppSummary& b) { return a.connections > b.connections; });
  if (rows.size() > limit) rows.resize(limit);
  return rows;
}

}  // namespace pelvorn::storage
