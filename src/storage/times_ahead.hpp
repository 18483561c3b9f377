#pragma once
// Times stamped before the wall clock was set back: a history row, an alert
// or a traffic sample dated later than the clock now would stay above every
// new one (History, Alerts, the charts) until the clock caught up with it,
// a year for a clock that had stood a year ahead.

#include <cstdint>

#include "storage/storage.hpp"

namespace pelvorn::storage {

// How far a stored time may stand ahead of the clock before the clock is
// taken to have moved back: more than the reading of a clock on another
// thread can lag behind the time it stamps.
inline constexpr std::int64_t kTimeAheadMs = 10'000;

// When the history, the alerts or the samples hold a time more than
// kTimeAheadMs ahead of `now_ms`, every time of theirs ahead of it (a
// history row's last_seen and first_seen, an alert's or a sample's
// timestamp) becomes `now_ms`, in one transaction after what the passes
// hold was written; returns whether it did. Otherwise it only reads.
StorageResult<bool> bring_back_times_ahead(Storage& store, std::int64_t now_ms);

}  // namespace pelvorn::storage
