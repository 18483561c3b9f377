/*
 * Builds one traffic summary from three kinds of store read and a snapshot of the sampler's
 * session totals. Control runs straight down: each failed read returns its own error at once, so a
 * summary is handed out only when every read succeeded. Missing values are not errors.
 */
#include "traffic/traffic_summary.hpp"

#include <limits>

#include "core/text.hpp"
#include "storage/traffic.hpp"

namespace pelvorn::traffic {

namespace {

// The start of the current-rate window: saturates at the smallest value.
std::int64_t window_start(std::int64_t now_ms) {
  // The bound is moved up instead of the time down, because subtracting 10'000 from a time near
  // the smallest int64 would overflow, which is undefined for signed integers.
  constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
  return now_ms < lowest + kCurrentRateWindowMs ? lowest : now_ms - kCurrentRateWindowMs;
}

}  // namespace

storage::StorageResult<TrafficSummary> summarize_traffic(storage::Storage& store, const TrafficSampler& sampler,
                                                         std::int64_t now_ms) {
  TrafficSummary summary;
  auto live = storage::get_meta(store, "traffic_sampler");
  if (!live) return std::unexpected(live.error());
  // A key that was never stored compares unequal to "1", so it reads as false.
  summary.live_sampler = *live == "1";

  auto last = storage::get_meta(store, "last_traffic_sample");
  if (!last) return std::unexpected(last.error());
  if (*last) summary.last_sample = text::parse_i64(**last);

  auto count = storage::count_traffic_samples(store);
  if (!count) return std::unexpected(count.error());
  summary.sample_count = static_cast<std::uint64_t>(*count);

  const SessionTotals totals = session_traffic_snapshot(sampler);
  summary.session_download_bytes = totals.download_bytes;
  summary.session_upload_bytes = totals.upload_bytes;

  // One point asked for: the window comes back unthinned, oldest first.
  auto window = storage::load_traffic_samples_since(store, window_start(now_ms), 1);
  if (!window) return std::unexpected(window.error());
  // With no sample in the window the rates keep the summary's initial values.
  if (!window->empty()) {
    summary.download_bps = window->back().download_bps;
    summary.upload_bps = window->back().upload_bps;
  }
  return summary;
}

}  // namespace pelvorn::traffic
