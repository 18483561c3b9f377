#pragma once
// What the harness's temporary store holds before the first page loads:
// the demonstration connections with a few more of long names and every
// risk level, their DNS activity, and a few security alerts, three of them
// unread.

#include <cstdint>

#include "storage/storage.hpp"

namespace pelvorn::harness {

inline constexpr std::int64_t kFixtureUnreadAlerts = 3;

storage::StorageResult<void> fill_fixtures(storage::Storage& store, std::int64_t now_ms);

}  // namespace pelvorn::harness
