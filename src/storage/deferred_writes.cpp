#include "storage/deferred_writes.hpp"

#include <algorithm>
#include <charconv>

#include "storage/sqlite.hpp"

namespace pelvorn::storage {

namespace {

std::string touch_sql(std::string_view table) {
  return "UPDATE " + std::string(table) + " SET last_seen = ?2, hit_count = hit_count + ?3 WHERE id = ?1";
}

// The held time goes in as it is where the row's time in the file is still
// the one this copy knew when it held it (?4), or, where it knew none,
// where no other connection committed since (?5 = 0); elsewhere another
// copy may have written a newer one, which it never moves back.
std::string held_touch_sql(std::string_view table) {
  return "UPDATE " + std::string(table) +
         " SET last_seen = CASE WHEN last_seen IS ?4 OR NOT ?5 THEN ?2 ELSE MAX(last_seen, ?2) END,"
         " hit_count = hit_count + ?3 WHERE id = ?1";
}

// In id order, so the updates walk the id index and the rows in its order.
StorageResult<void> apply_touches(Connection& c, std::string_view table, const TouchTable& touches,
                                  bool others_wrote) {
  if (touches.empty()) return {};
  auto stmt = c.prepare(held_touch_sql(table));
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<const TouchTable::Entry*> in_order;
  in_order.reserve(touches.size());
  for (const auto& entry : touches.entries()) in_order.push_back(&entry);
  std::sort(in_order.begin(), in_order.end(), [](const auto* a, const auto* b) { return a->id < b->id; });
  for (const auto* entry : in_order) {
    const auto& t = entry->touch;
    StorageResult<void> r = stmt->bind_all(entry->id, t.last_seen, t.hits, t.base, t.base || others_wrote);
    if (r) r = stmt->run();
    if (r) r = stmt->reset();
    if (!r) return r;
  }
  return {};
}

// The held status times are decimal milliseconds: one goes in as it is
// where the file still holds what this copy wrote last (?3), or, where this
// copy wrote none, where no other connection committed since (?4 = 0), and
// elsewhere only over an earlier time.
constexpr std::string_view kUpsertHeldStatus =
    "INSERT INTO meta(key, value) VALUES(?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value"
    " WHERE value IS NOT excluded.value AND (value IS ?3 OR NOT ?4"
    " OR CAST(value AS INTEGER) < CAST(excluded.value AS INTEGER))";

std::int64_t decimal_or_zero(std::string_view text) {
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  return ec == std::errc() && end == text.data() + text.size() ? v : 0;
}

}  // namespace

bool DeferredWrites::empty() const {
  return history_.empty() && dns_.empty() && samples_.empty() && status_.empty();
}

bool DeferredWrites::due(std::chrono::steady_clock::time_point now) const {
  return oldest_ && now - *oldest_ >= kHoldAtMost;
}

void DeferredWrites::held_now() {
  if (!oldest_) oldest_ = std::chrono::steady_clock::now();
}

void DeferredWrites::add_history(const PassTouches& touches) {
  // A steady pass touches the rows in the order the first one held them.
  std::size_t next = 0;
  for (const PassTouch& t : touches) {
    if (t.touch.hits == 0) continue;
    held_now();
    next = history_.add(t.id, t.hash, t.touch, next) + 1;
  }
}

void DeferredWrites::add_dns(const DeferredTouches& touches) {
  if (touches.empty()) return;
  held_now();
  for (const auto& [id, t] : touches) dns_.add(id, id_hash(id), t);
}

void DeferredWrites::add_sample(const DeferredSample& sample) {
  held_now();
  samples_.push_back(sample);
}

void DeferredWrites::set_status(std::string_view key, std::string_view value) {
  held_now();
  auto it = status_.find(key);
  if (it == status_.end()) {
    const auto written = written_status_.find(key);
    status_.emplace(std::string(key),
                    HeldStatus{std::string(value), written == written_status_.end()
                                                       ? std::nullopt
                                                       : std::optional<std::string>(written->second)});
  } else {
    it->second.value = value;
  }
}

const DeferredWrites::HeldStatus* DeferredWrites::status(std::string_view key) const {
  const auto it = status_.find(key);
  return it == status_.end() ? nullptr : &it->second;
}

std::string DeferredWrites::status_with(const HeldStatus& held, const std::optional<std::string>& stored,
                                        bool others_wrote) {
  if (!stored || stored == held.base || (!held.base && !others_wrote)) return held.value;
  return decimal_or_zero(*stored) < decimal_or_zero(held.value) ? held.value : *stored;
}

StorageResult<std::int64_t> data_version(Connection& c) {
  auto stmt = c.prepare("PRAGMA data_version");
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(StorageError::sqlite("PRAGMA data_version returned no row"));
  auto v = stmt->get<std::int64_t>(0);
  (void)stmt->reset();
  return v;
}

StorageResult<bool> DeferredWrites::others_wrote(Connection& c) const {
  if (!base_version_) return false;
  auto now = data_version(c);
  if (!now) return std::unexpected(now.error());
  return *now != *base_version_;
}

StorageResult<void> DeferredWrites::write(Connection& c, LockWait wait) {
  if (empty()) {
    base_version_.reset();
    return {};
  }
  // Without waiting, another copy's write lock is not waited for under the
  // store lock: what is held stays held for the next try.
  if (wait == LockWait::no_wait) c.set_busy_wait(false);
  auto tx = Transaction::begin_immediate(c);
  if (wait == LockWait::no_wait) c.set_busy_wait(true);
  if (!tx) return std::unexpected(tx.error());
  // Read inside the write transaction: no other connection commits until
  // it ends.
  auto others = others_wrote(c);
  if (!others) return std::unexpected(others.error());
  if (!samples_.empty()) {
    auto insert = c.prepare("INSERT INTO traffic_samples (timestamp, download_bps, upload_bps) VALUES (?1, ?2, ?3)");
    if (!insert) return std::unexpected(insert.error());
    for (const auto& s : samples_) {
      StorageResult<void> r = insert->bind_all(s.timestamp, s.download_bps, s.upload_bps);
      if (r) r = insert->run();
      if (r) r = insert->reset();
      if (!r) return r;
    }
  }
  // What each status key holds once written: this copy's time, or another
  // copy's later one.
  std::map<std::string, std::string, std::less<>> written;
  for (const auto& [key, held] : status_) {
    auto r = c.execute(kUpsertHeldStatus, key, held.value, held.base, held.base.has_value() || *others);
    if (!r) return std::unexpected(r.error());
    auto stmt = c.prepare("SELECT value FROM meta WHERE key = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    auto now = query_single_text(*stmt, key);
    if (!now) return std::unexpected(now.error());
    if (*now == held.value) written.emplace(key, held.value);
  }
  if (auto r = apply_touches(c, "connection_history", history_, *others); !r) return r;
  if (auto r = apply_touches(c, "dns_activity", dns_, *others); !r) return r;
  if (auto r = tx->commit(); !r) return r;
  for (const auto& [key, held] : status_) {
    if (const auto it = written.find(key); it != written.end()) {
      written_status_[key] = it->second;
    } else {
      written_status_.erase(key);
    }
  }
  history_.clear();
  dns_.clear();
  samples_.clear();
  status_.clear();
  oldest_.reset();
  base_version_.reset();
  return {};
}

StorageResult<void> apply_touch(Connection& c, std::string_view table, std::string_view id, const DeferredTouch& t) {
  auto r = c.execute(touch_sql(table), id, t.last_seen, t.hits);
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace pelvorn::storage
