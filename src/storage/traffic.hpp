#pragma once
// The machine-wide traffic rate samples (table traffic_samples): written by
// the sampler every few seconds, read back averaged down to a number of
// chart points, and trimmed by retention.

#include <cstdint>
#include <vector>

#include "records/traffic.hpp"
#include "storage/chunked_delete.hpp"
#include "storage/storage.hpp"

namespace pelvorn::storage {

// Rates are stored as signed 64-bit integers, bit for bit.
StorageResult<void> insert_traffic_sample(Storage& store, std::int64_t timestamp, std::uint64_t download_bps,
                                          std::uint64_t upload_bps);

// Samples taken at or after `since`, oldest first. When there are more than
// `max_points` of them (and max_points is at least 2) they are averaged into
// max_points points: point g covers the samples floor(g*r) ..
// ceil((g+1)*r)-1 with r = count/max_points (neighbours share their border
// sample when r is not whole), takes the timestamp of its last sample and
// the truncated mean of the rates. The rows are thinned while they are read,
// so a long window is never held in memory whole.
StorageResult<std::vector<TrafficSample>> load_traffic_samples_since(Storage& store, std::int64_t since,
                                                                     std::uint64_t max_points);

StorageResult<std::int64_t> count_traffic_samples(Storage& store);

// Deletes the samples older than cut_off (strictly), oldest first, in
// chunks (delete_in_chunks); returns how many.
StorageResult<std::uint64_t> delete_traffic_samples_before(Storage& store, std::int64_t cut_off,
                                                          const BetweenChunks& between = pause_between_chunks);

}  // namespace pelvorn::storage
