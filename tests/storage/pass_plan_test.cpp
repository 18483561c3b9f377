/*
 * Runs plan_pass over a table of small passes and compares the whole plan with what each case
 * expects. A pass is made of new records, the touches still held back from earlier passes, and one
 * source of knowledge about the old rows: the last snapshot or the file. The plan has to sort the
 * records into steps, say which held touches go out before an upsert, and tell whether rows may
 * need turning inactive.
 */
#include "storage/pass_plan.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "plain_records.hpp"

namespace pelvorn::storage {
namespace {

// A record of connection `id` at `ts`, its values those of `variant`.
ConnectionRecord conn(const std::string& id, std::int64_t ts, int variant = 0) {
  // Only bytes_sent depends on the variant, so two records of one id with the same variant differ
  // at most in time and count as steady, while another variant makes the record changed.
  ConnectionRecord r = plain_connection(id, ts);
  r.bytes_sent = static_cast<std::uint64_t>(variant);
  return r;
}

// Serves both as input, a touch waiting before the pass, and as expectation, a touch waiting after
// it. The touch lists last_seen, hits and, where given, base.
struct Held {
  std::string id;
  DeferredTouch touch;
};

// The last_seen the file gives a steady row.
constexpr std::int64_t kFileTime = 15;

struct Case {
  const char* name;
  // The last snapshot, when the history is known to hold it; otherwise
  // what the file tells of each record.
  std::optional<std::vector<ConnectionRecord>> last = std::nullopt;
  // One entry a record, read only when last is empty: true becomes kFileTime, false becomes no
  // value, which leads to an upsert unless an earlier record of the same pass already wrote the
  // same values.
  std::vector<bool> in_file = {};
  std::vector<Held> held = {};
  std::vector<ConnectionRecord> records = {};
  // Expected: one letter a record, k(ept), c(ounted), u(pserted).
  std::string steps = "";
  // The upserts: record and the touch written before it.
  std::vector<std::pair<std::uint32_t, std::optional<DeferredTouch>>> upserts = {};
  // The sightings held back, with hits (0: taken back by an upsert).
  std::vector<Held> touches = {};
  // Ids whose held touch goes out with an upsert, each named once even if the id is upserted
  // twice.
  std::vector<std::string> written = {};
  // False only where the last snapshot is known and each of its ids appears again; without that
  // knowledge the plan has to allow for rows that left.
  bool deactivate = true;
};

char letter(PassPlan::Step s) {
  switch (s) {
    case PassPlan::Step::kept: return 'k';
    case PassPlan::Step::counted: return 'c';
    case PassPlan::Step::upserted: return 'u';
  }
  // Reached only by a value outside the enumeration; no expected string holds this letter, so the
  // comparison of steps would fail.
  return '?';
}

TEST(PassPlanTest, StepsTouchesAndDeactivationFollowTheRecordsAndWhatIsKnown) {
  const std::vector<ConnectionRecord> ab = {conn("a", 10), conn("b", 10)};
  // In the case "steady then changed", a is held with 3 hits at 10. Its record at 20 is steady and
  // makes that 4 hits at 20; the changed record at 21 then needs an upsert, so {20, 4} is written
  // first and the touch left for a has 0 hits. In "changed then the same again", the base of 20 is
  // the time the first record's upsert has just written.
  const Case cases[] = {
      {.name = "known and steady: kept, nothing written, nothing to turn",
       .last = ab, .records = {conn("a", 20), conn("b", 20)}, .steps = "kk",
       .touches = {{"a", {20, 1, 10}}, {"b", {20, 1, 10}}}, .deactivate = false},
      {.name = "known, one value changed: upserted after the touch held for it",
       .last = ab, .held = {{"b", {10, 2}}}, .records = {conn("a", 20), conn("b", 20, 1)}, .steps = "ku",
       .upserts = {{1, DeferredTouch{10, 2}}}, .touches = {{"a", {20, 1}}}, .written = {"b"}, .deactivate = false},
      {.name = "known, a connection left: rows to turn inactive",
       .last = ab, .records = {conn("a", 20)}, .steps = "k", .touches = {{"a", {20, 1}}}, .deactivate = true},
      {.name = "known, a new connection beside all the old ones: upserted, none to turn",
       .last = ab, .records = {conn("a", 20), conn("b", 20), conn("c", 20)}, .steps = "kku",
       .upserts = {{2, std::nullopt}}, .touches = {{"a", {20, 1}}, {"b", {20, 1}}}, .deactivate = false},
      {.name = "unknown: the file tells, and rows may need turning",
       .in_file = {true, false}, .records = {conn("a", 20), conn("b", 20)}, .steps = "cu",
       .upserts = {{1, std::nullopt}}, .touches = {{"a", {20, 1, kFileTime}}}, .deactivate = true},
      {.name = "an id twice, steady then changed: the first sighting is written before the upsert",
       .last = ab, .held = {{"a", {10, 3}}}, .records = {conn("a", 20), conn("a", 21, 1), conn("b", 20)},
       .steps = "kuk", .upserts = {{1, DeferredTouch{20, 4}}}, .touches = {{"a", {0, 0}}, {"b", {20, 1}}},
       .written = {"a"}, .deactivate = false},
      {.name = "an id twice, changed then the same again: counted after its upsert",
       .in_file = {false, false}, .records = {conn("a", 20, 1), conn("a", 21, 1)}, .steps = "uc",
       .upserts = {{0, std::nullopt}}, .touches = {{"a", {21, 1, 20}}}, .deactivate = true},
      {.name = "an id twice, changed twice: upserted twice, the held touch written once",
       .in_file = {false, false}, .held = {{"a", {10, 1}}}, .records = {conn("a", 20, 1), conn("a", 21, 2)},
       .steps = "uu", .upserts = {{0, DeferredTouch{10, 1}}, {1, std::nullopt}}, .written = {"a"},
       .deactivate = true},
      {.name = "an empty pass after a known one: nothing but turning",
       .last = ab, .records = {}, .steps = "", .deactivate = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LiveSnapshot last;
    if (c.last) {
      // This arrangement ends with the block, while last is read by plan_pass and again by the
      // final check, so the snapshot has to stand without it.
      const Arrangement before(*c.last);
      last.take(before, {});
    }
    TouchTable held;
    for (const Held& h : c.held) held.add(h.id, id_hash(h.id), h.touch);
    const Arrangement next(c.records);
    std::vector<std::optional<std::int64_t>> in_file;
    for (const bool steady : c.in_file) in_file.push_back(steady ? std::optional(kFileTime) : std::nullopt);
    PassStart start;
    // Just one source is set. Steady records come out as kept when matched against the last
    // snapshot, but as counted when only the file vouches for them.
    if (c.last) {
      start.last = &last;
    } else {
      start.in_file = in_file;
    }

    const PassPlan plan = plan_pass(next, start, held);

    std::string steps;
    for (const PassPlan::Step s : plan.steps) steps.push_back(letter(s));
    EXPECT_EQ(steps, c.steps);
    // Fatal on a mismatch, because the loop below indexes both lists by the same k.
    ASSERT_EQ(plan.upserts.size(), c.upserts.size());
    for (std::size_t k = 0; k < c.upserts.size(); ++k) {
      EXPECT_EQ(plan.upserts[k].record, c.upserts[k].first) << "upsert " << k;
      // Has to be fatal too: the lines below dereference the plan's touch whenever the case
      // expects one.
      ASSERT_EQ(plan.upserts[k].before.has_value(), c.upserts[k].second.has_value()) << "upsert " << k;
      if (c.upserts[k].second) {
        EXPECT_EQ(plan.upserts[k].before->last_seen, c.upserts[k].second->last_seen) << "upsert " << k;
        EXPECT_EQ(plan.upserts[k].before->hits, c.upserts[k].second->hits) << "upsert " << k;
      }
    }
    ASSERT_EQ(plan.touches.size(), c.touches.size());
    for (std::size_t k = 0; k < c.touches.size(); ++k) {
      EXPECT_EQ(plan.touches[k].id, c.touches[k].id);
      EXPECT_EQ(plan.touches[k].hash, id_hash(c.touches[k].id));
      EXPECT_EQ(plan.touches[k].touch.hits, c.touches[k].touch.hits) << c.touches[k].id;
      // A touch taken back by an upsert stays in the list with 0 hits, and its time is not
      // compared.
      if (c.touches[k].touch.hits > 0) {
        EXPECT_EQ(plan.touches[k].touch.last_seen, c.touches[k].touch.last_seen) << c.touches[k].id;
      }
      // The row's time in the file before the pass, where the pass knew it.
      if (c.touches[k].touch.base) {
        // A case that gives no base, such as {20, 1}, leaves it uncompared.
        EXPECT_EQ(plan.touches[k].touch.base, c.touches[k].touch.base) << c.touches[k].id;
      }
    }
    std::vector<std::string> written;
    for (const auto& [id, hash] : plan.written) written.emplace_back(id);
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(plan.deactivate, c.deactivate);
    // A kept record names the last snapshot's row of its id.
    for (std::size_t i = 0; i < plan.steps.size(); ++i) {
      // Counted and upserted records are skipped, since only a kept one must point at an old row.
      // The row is checked by id, not position, so the snapshot may order its rows differently
      // from the records.
      if (plan.steps[i] != PassPlan::Step::kept) continue;
      ASSERT_LT(i, plan.same_row.size());
      ASSERT_GE(plan.same_row[i], 0);
      EXPECT_EQ(last.rows()[static_cast<std::size_t>(plan.same_row[i])].id, c.records[i].id);
    }
  }
}

}  // namespace
}  // namespace pelvorn::storage
