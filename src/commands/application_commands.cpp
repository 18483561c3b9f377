// The applications list: one summary per running process, with the live
// traffic the sampler has counted for it since the program started.

#include <algorithm>
#include <limits>

#include "commands/bodies.hpp"
#include "storage/app_summary.hpp"
#include "traffic/traffic_sampler.hpp"

namespace pelvorn::commands {

namespace {

// The store is always asked for at least this many summaries, so a short
// list is cut only after the traffic has reordered it.
constexpr std::uint64_t kMinSummaries = 500;

std::uint64_t total_bytes(const AppSummary& a) {
  const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - a.download_bytes;
  return a.upload_bytes > room ? std::numeric_limits<std::uint64_t>::max() : a.download_bytes + a.upload_bytes;
}

}  // namespace

Answer list_applications(CommandContext& ctx, const Args& args) {
  const auto limit = clamp_limit(args.unsigned_int("limit"), 200, 1, 1000);
  auto summaries = storage::summarize_applications(*ctx.db, std::max(limit, kMinSummaries));
  if (!summaries) return storage_error_text(summaries.error());

  const traffic::ProcessTrafficTable traffic = traffic::process_traffic_snapshot(*ctx.sampler);
  for (AppSummary& app : *summaries) {
    const auto entry = traffic.find(traffic::process_traffic_key(app.process_name));
    if (entry == traffic.end()) continue;
    app.download_bytes = entry->second.download_bytes;
    app.upload_bytes = entry->second.upload_bytes;
  }

  std::stable_sort(summaries->begin(), summaries->end(), [](const AppSummary& a, const AppSummary& b) {
    if (const auto ta = total_bytes(a), tb = total_bytes(b); ta != tb) return ta > tb;
    if (a.connections != b.connections) return a.connections > b.connections;
    return a.process_name < b.process_name;
  });
  if (summaries->size() > limit) summaries->resize(limit);
  return to_json(*summaries);
}

}  // namespace pelvorn::commands
