#pragma once
// The passes' writes that change nothing but times and counts, held in
// memory and written to the file together at most a minute later: the new
// last_seen and hit_count of steady history rows and DNS pairs, the traffic
// samples and the status keys of the meta table. A pass at rest then writes
// nothing to the file; one flush a minute writes each page it touches once
// instead of once per pass.
//
// Every read that would see them writes them first (flush_deferred_writes),
// get_meta reads a held status key from memory, and the retention clean-up
// writes them before it deletes, so no read and no deletion differs from
// writing them at once. What a crash can lose is at most the last minute of
// them; the user's writes never wait here.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "storage/storage_error.hpp"

namespace pelvorn::storage {

class Connection;

// Writes a meta key; a value that is already stored is not written again.
inline constexpr std::string_view kUpsertMeta =
    "INSERT INTO meta(key, value) VALUES(?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value"
    " WHERE value IS NOT excluded.value";

// A row's pending time and count: last_seen becomes `last_seen`, hit_count
// grows by `hits`.
struct DeferredTouch {
  std::int64_t last_seen = 0;
  std::int64_t hits = 0;

  // This touch followed by `later`.
  void then(const DeferredTouch& later) {
    last_seen = later.last_seen;
    hits += later.hits;
  }
};

struct DeferredSample {
  std::int64_t timestamp;
  std::int64_t download_bps;
  std::int64_t upload_bps;
};

// The touches one pass made, in a table of their own: merged into the held
// ones only when the pass commits, so a pass that fails leaves nothing.
using DeferredTouches = std::map<std::string, DeferredTouch, std::less<>>;
// The same keyed by views of ids the pass holds (valid until its merge):
// for a pass of thousands of touches, no id is copied but those held anew.
using PassTouches = std::unordered_map<std::string_view, DeferredTouch>;

class DeferredWrites {
 public:
  // Written at the latest this long after the first of them was held; the
  // sampler's passes, every 3 s, look at the time.
  static constexpr std::chrono::seconds kHoldAtMost{50};

  bool empty() const;
  // True when the oldest held write is kHoldAtMost old.
  bool due(std::chrono::steady_clock::time_point now) const;

  void add_history(const PassTouches& touches) { merge(history_, touches); }
  void add_dns(const DeferredTouches& touches) { merge(dns_, touches); }
  void add_sample(const DeferredSample& sample);
  void set_status(std::string_view key, std::string_view value);

  // The held touch of this row, or nothing.
  const DeferredTouch* history(std::string_view id) const { return find(history_, id); }
  const DeferredTouch* dns(std::string_view id) const { return find(dns_, id); }
  void forget_history(std::string_view id) { forget(history_, id); }
  void forget_dns(std::string_view id) { forget(dns_, id); }
  const std::string* status(std::string_view key) const;

  // Writes everything held in one transaction and forgets it; on failure
  // nothing is written and everything stays held.
  StorageResult<void> write(Connection& c);

 private:
  // Held touches by id, looked up by views; written in id order.
  struct IdHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view id) const { return std::hash<std::string_view>{}(id); }
  };
  using HeldTouches = std::unordered_map<std::string, DeferredTouch, IdHash, std::equal_to<>>;

  template <class Touches>
  void merge(HeldTouches& into, const Touches& touches);
  static const DeferredTouch* find(const HeldTouches& in, std::string_view id);
  static void forget(HeldTouches& in, std::string_view id);
  void held_now();

  HeldTouches history_;
  HeldTouches dns_;
  std::vector<DeferredSample> samples_;
  std::map<std::string, std::string, std::less<>> status_;
  std::optional<std::chrono::steady_clock::time_point> oldest_;
};

// Applies one row's held touch, and the pass's own so far, inside the
// pass's transaction, before a write that replaces more than the time and
// count. `table` is connection_history or dns_activity. The caller forgets
// the held touch once its transaction committed.
StorageResult<void> apply_touch(Connection& c, std::string_view table, std::string_view id, const DeferredTouch& t);

}  // namespace pelvorn::storage
