#pragma once
// What a pass does to the history, worked out in memory before any of it
// is written: which records are steady (only their time and count change,
// held back) and which are upserted, the touches written before each
// upsert, and whether rows that left the snapshot must go inactive. Its
// execution against the file is replace_live_snapshot's.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/deferred_writes.hpp"
#include "storage/live_snapshot.hpp"
#include "storage/touch_table.hpp"

namespace pelvorn::storage {

struct PassPlan {
  enum class Step : std::uint8_t {
    // Steady: the row of the last snapshot with its id holds its values; it
    // is kept, with the record's time, and the sighting is held back.
    kept,
    // Steady as the file told (or as an earlier record of its id in this
    // pass left the row): the sighting is held back.
    counted,
    // Its values changed (or the row is new or inactive): upserted.
    upserted,
  };
  // By record.
  std::vector<Step> steps;
  // The upserts in record order, each after writing `before` (the touch
  // held for its row, then the pass's own sightings of it so far).
  struct Upsert {
    std::uint32_t record = 0;
    std::optional<DeferredTouch> before;
  };
  std::vector<Upsert> upserts;
  // The sightings held back once the pass commits (one with no hits was
  // taken back by an upsert).
  PassTouches touches;
  // The ids whose held touch an upsert writes: forgotten once the pass
  // commits.
  std::vector<std::pair<std::string_view, std::uint64_t>> written;
  // By record: the row of the last snapshot that it keeps, or -1 (see
  // LiveSnapshot::take); empty when the history was not known.
  std::vector<std::int32_t> same_row;
  // Whether active rows that left the snapshot may be left to turn.
  bool deactivate = true;
};

// Where the pass learns whether a record's history row was steady before
// it: from the last snapshot, whose rows the history is known to hold
// (`last`), or else from the file (`in_file[i]`: the row of record i's id
// was active and held its values, with this last_seen).
struct PassStart {
  const LiveSnapshot* last = nullptr;
  std::span<const std::optional<std::int64_t>> in_file;
};

// A record of an id that an earlier record of the pass upserted is steady
// when it holds that record's values. `held` is what the passes hold back
// for the history.
PassPlan plan_pass(const Arrangement& next, const PassStart& start, const TouchTable& held);

}  // namespace pelvorn::storage
