#include "storage/deferred_writes.hpp"

#include <algorithm>

#include "storage/sqlite.hpp"

namespace pelvorn::storage {

namespace {

std::string touch_sql(std::string_view table, bool others_wrote = false) {
  return "UPDATE " + std::string(table) + " SET last_seen = " + (others_wrote ? "MAX(last_seen, ?2)" : "?2") +
         ", hit_count = hit_count + ?3 WHERE id = ?1";
}

// In id order, so the updates walk the id index and the rows in its order.
StorageResult<void> apply_touches(Connection& c, std::string_view table, const TouchTable& touches,
                                  bool others_wrote) {
  if (touches.empty()) return {};
  auto stmt = c.prepare(touch_sql(table, others_wrote));
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<const TouchTable::Entry*> in_order;
  in_order.reserve(touches.size());
  for (const auto& entry : touches.entries()) in_order.push_back(&entry);
  std::sort(in_order.begin(), in_order.end(), [](const auto* a, const auto* b) { return a->id < b->id; });
  for (const auto* entry : in_order) {
    const auto& t = entry->touch;
    StorageResult<void> r = stmt->bind_all(entry->id, t.last_seen, t.hits);
    if (r) r = stmt->run();
    if (r) r = stmt->reset();
    if (!r) return r;
  }
  return {};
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
    status_.emplace(std::string(key), std::string(value));
  } else {
    it->second = value;
  }
}

const std::string* DeferredWrites::status(std::string_view key) const {
  const auto it = status_.find(key);
  return it == status_.end() ? nullptr : &it->second;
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
  for (const auto& [key, value] : status_) {
    auto r = c.execute(kUpsertMeta, key, value);
    if (!r) return std::unexpected(r.error());
  }
  if (auto r = apply_touches(c, "connection_history", history_, *others); !r) return r;
  if (auto r = apply_touches(c, "dns_activity", dns_, *others); !r) return r;
  if (auto r = tx->commit(); !r) return r;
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
