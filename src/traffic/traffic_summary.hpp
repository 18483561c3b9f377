#pragma once
// The traffic summary the dashboard and the traffic views poll: the rates of
// the newest sample of the last 10 seconds, the sampler's session totals,
// the number of stored samples and the sampler's state keys.

#include <cstdint>

#include "records/traffic.hpp"
#include "storage/storage.hpp"
#include "traffic/traffic_sampler.hpp"

namespace pelvorn::traffic {

// How far back a sample still counts as the current rate.
inline constexpr std::int64_t kCurrentRateWindowMs = 10'000;

// The summary at `now_ms` (milliseconds since the epoch, 0 or more). The
// store reads come one after the other, so the parts may belong to
// different sampler passes; the first failed read ends it.
storage::StorageResult<TrafficSummary> summarize_traffic(storage::Storage& store, const TrafficSampler& sampler,
                                                         std::int64_t now_ms);

}  // namespace pelvorn::traffic
