#pragma once
// The passes' writes that change nothing but times and counts, held in
// memory and written to the file together at most a minute later: the new
// last_seen and hit_count of steady history rows and DNS pairs, the traffic
// samples and the two status times of the meta table ("last_refresh",
// "last_traffic_sample"). A pass at rest then writes
// nothing to the file; one flush a minute writes each page it touches once
// instead of once per pass.
//
// Every read that would see them merges them from memory into what it reads
// from the file, and never writes them; the retention clean-up writes them
// before each chunk it deletes, and the program writes them on its way out,
// so no read, no deletion and no orderly exit differs from writing them at
// once. A held time never moves back a newer one that another connection
// (a second running copy) wrote meanwhile. What a crash or a power cut can
// lose is at most the last minute of them; the user's writes never wait
// here.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/storage_error.hpp"
#include "storage/touch_table.hpp"

namespace pelvorn::storage {

class Connection;

// Writes a meta key; a value that is already stored is not written again.
inline constexpr std::string_view kUpsertMeta =
    "INSERT INTO meta(key, value) VALUES(?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value"
    " WHERE value IS NOT excluded.value";

struct DeferredSample {
  std::int64_t timestamp;
  std::int64_t download_bps;
  std::int64_t upload_bps;
};

// The touches one pass made, in a table of their own: merged into the held
// ones only when the pass commits, so a pass that fails leaves nothing.
using DeferredTouches = std::map<std::string, DeferredTouch, std::less<>>;
// A pass's touches of history rows, one per id, by views of ids the pass
// holds (valid until its merge) and their hashes: for a pass of thousands
// of touches, no id is copied or hashed again but those held anew. One
// with no hits was taken back.
struct PassTouch {
  std::string_view id;
  std::uint64_t hash;
  DeferredTouch touch;
};
using PassTouches = std::vector<PassTouch>;

// Whether a write waits for another connection's write lock (up to the
// busy time-out) or gives up at once, keeping what it would have written.
enum class LockWait { wait, no_wait };

// "PRAGMA data_version" of the connection: it changes when another
// connection commits.
StorageResult<std::int64_t> data_version(Connection& c);

class DeferredWrites {
 public:
  // Written at the latest this long after the first of them was held; the
  // sampler's passes, every 3 s, look at the time.
  static constexpr std::chrono::seconds kHoldAtMost{50};

  bool empty() const;
  // True when the oldest held write is kHoldAtMost old.
  bool due(std::chrono::steady_clock::time_point now) const;

  void add_history(const PassTouches& touches);
  void add_dns(const DeferredTouches& touches);
  void add_sample(const DeferredSample& sample);
  void set_status(std::string_view key, std::string_view value);
  // A held status time, and what the file held of it as this copy last
  // wrote it (absent when it wrote none that stayed, or none this run).
  struct HeldStatus {
    std::string value;
    std::optional<std::string> base;
  };

  // The held touch of this row, or nothing.
  const DeferredTouch* history(std::string_view id, std::uint64_t hash) const { return history_.find(id, hash); }
  const DeferredTouch* dns(std::string_view id) const { return dns_.find(id); }
  void forget_history(std::string_view id, std::uint64_t hash) { history_.erase(id, hash); }
  void forget_dns(std::string_view id) { dns_.erase(id); }
  const HeldStatus* status(std::string_view key) const;
  // A held status time as read over the file's value `stored`: the held
  // one, or the file's where another copy wrote a later one.
  static std::string status_with(const HeldStatus& held, const std::optional<std::string>& stored,
                                 bool others_wrote);
  const TouchTable& history_touches() const { return history_; }
  const TouchTable& dns_touches() const { return dns_; }
  const std::vector<DeferredSample>& samples() const { return samples_; }

  // The file's data version before the oldest held write was held (kept
  // from the first call until everything held is written or forgotten).
  void note_data_version(std::int64_t version) {
    if (!base_version_) base_version_ = version;
  }
  void forget_data_version() { base_version_.reset(); }
  // Whether another connection committed since the oldest held write was
  // held.
  StorageResult<bool> others_wrote(Connection& c) const;
  // A row's last_seen as written with its held touch: the held time where
  // the file still holds the time this copy knew when it held it (or,
  // where it knew none, when no other connection committed since), else
  // the later of the two: another copy's newer time is never moved back,
  // this copy's own clock moving back is kept.
  static std::int64_t last_seen_with(const DeferredTouch& t, std::int64_t stored, bool others_wrote) {
    if (t.base ? stored == *t.base : !others_wrote) return t.last_seen;
    return std::max(stored, t.last_seen);
  }

  // Writes everything held in one transaction and forgets it; on failure
  // (the write lock taken by another connection, with LockWait::no_wait)
  // nothing is written and everything stays held.
  StorageResult<void> write(Connection& c, LockWait wait = LockWait::wait);

 private:
  void held_now();

  // Held touches by id; written in id order.
  TouchTable history_;
  TouchTable dns_;
  std::vector<DeferredSample> samples_;
  std::map<std::string, HeldStatus, std::less<>> status_;
  // Each status time as this copy last wrote it, while the file held it.
  std::map<std::string, std::string, std::less<>> written_status_;
  std::optional<std::chrono::steady_clock::time_point> oldest_;
  std::optional<std::int64_t> base_version_;
};

// Applies one row's held touch, and the pass's own so far, inside the
// pass's transaction, before a write that replaces more than the time and
// count. `table` is connection_history or dns_activity. The caller forgets
// the held touch once its transaction committed.
StorageResult<void> apply_touch(Connection& c, std::string_view table, std::string_view id, const DeferredTouch& t);

}  // namespace pelvorn::storage
