#pragma once
// Demonstration connections, stored when no live connection can be read so
// the interface has something to show.

#include <cstdint>
#include <vector>

#include "records/connection.hpp"
#include "storage/storage.hpp"

namespace pelvorn::storage {

// The ten demonstration records "c1" .. "c10", each timestamped `now_ms`
// minus its age.
std::vector<ConnectionRecord> demo_connections(std::int64_t now_ms);

// When the connections table is empty: stores the demo records as a
// snapshot (so they enter the history too), writes "seeded" = "1" and
// returns true. Returns false, writing nothing, when the table holds rows.
StorageResult<bool> seed_demo_connections(Storage& store, std::int64_t now_ms);
// The same, timestamped from the system clock.
StorageResult<bool> seed_demo_connections(Storage& store);

}  // namespace pelvorn::storage
