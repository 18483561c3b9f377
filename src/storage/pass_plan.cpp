#include "storage/pass_plan.hpp"

namespace pelvorn::storage {

PassPlan plan_pass(const Arrangement& next, const PassStart& start, const TouchTable& held) {
  const std::vector<ConnectionRecord>& records = next.records();
  const LiveSnapshot* known = start.last;
  PassPlan plan;
  plan.steps.resize(records.size());
  // Per row of the new snapshot (Arrangement::place): its sightings so far
  // (an index into plan.touches), the record that last upserted it, and
  // whether its held touch is written.
  const std::size_t places = next.rows();
  plan.touches.reserve(places);
  std::vector<std::int32_t> touch_at(places, -1);
  std::vector<std::int32_t> upserted_by(places, -1);
  std::vector<bool> written(places);
  // Which of the last snapshot's rows this pass holds again.
  const auto last = known ? known->rows() : std::span<const ConnectionRecord>();
  std::vector<bool> again(last.size());
  std::size_t held_again = 0;
  if (known) plan.same_row.assign(records.size(), -1);

  for (std::size_t i = 0; i < records.size(); ++i) {
    const ConnectionRecord& rec = records[i];
    const std::uint32_t place = next.place(i);
    bool steady = false;
    // The row's last_seen in the file before the pass, as far as it knows.
    std::optional<std::int64_t> base;
    if (upserted_by[place] >= 0) {
      const ConnectionRecord& upserted = records[static_cast<std::size_t>(upserted_by[place])];
      steady = same_history_values(upserted, rec);
      base = upserted.timestamp;
      plan.steps[i] = PassPlan::Step::counted;
    } else if (known) {
      const std::optional<std::size_t> at = known->position(next, i);
      if (at && !again[*at]) {
        again[*at] = true;
        ++held_again;
      }
      steady = at && same_history_values(last[*at], rec);
      if (steady) {
        plan.same_row[i] = static_cast<std::int32_t>(*at);
        base = last[*at].timestamp;
      }
      plan.steps[i] = PassPlan::Step::kept;
    } else {
      steady = start.in_file[i].has_value();
      base = start.in_file[i];
      plan.steps[i] = PassPlan::Step::counted;
    }

    const DeferredTouch sighting{rec.timestamp, 1, base};
    if (steady) {
      if (touch_at[place] < 0) {
        touch_at[place] = static_cast<std::int32_t>(plan.touches.size());
        plan.touches.push_back({rec.id, next.hash(i), sighting});
      } else {
        plan.touches[static_cast<std::size_t>(touch_at[place])].touch.then(sighting);
      }
      continue;
    }

    plan.steps[i] = PassPlan::Step::upserted;
    std::optional<DeferredTouch> before;
    if (!written[place]) {
      if (const DeferredTouch* h = held.find(rec.id, next.hash(i))) {
        before = *h;
        written[place] = true;
        plan.written.emplace_back(rec.id, next.hash(i));
      }
    }
    if (touch_at[place] >= 0) {
      // The pass's own sightings go first, taken back from what it holds.
      DeferredTouch& own = plan.touches[static_cast<std::size_t>(touch_at[place])].touch;
      if (before) {
        before->then(own);
      } else {
        before = own;
      }
      own = {};
      touch_at[place] = -1;
    }
    plan.upserts.push_back({static_cast<std::uint32_t>(i), before});
    upserted_by[place] = static_cast<std::int32_t>(i);
  }

  // Only what left the snapshot goes inactive; rows still in it were set
  // active by their upsert, so steady connections never move in the
  // is_active index. While the history is known, only the snapshot's rows
  // are active, so a pass whose records hold every id of the last one has
  // none to turn.
  plan.deactivate = !known || held_again < last.size();
  return plan;
}

}  // namespace pelvorn::storage
