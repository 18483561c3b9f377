#pragma once
// The live connection snapshot: the records of the monitor's last pass, held
// in memory in the order the reads give them. It is the state of one run,
// replaced by every pass and empty at every start, so none of it goes to the
// file (whose connections table stays, unused, for the schema's sake and an
// older build), and a second running copy keeps a snapshot of its own.
//
// It also remembers whether the history rows of its records are known to
// hold exactly the records' values (all but time and count) and to be the
// only active ones, as the pass that stored it left them: a later pass then
// tells its steady records from the snapshot alone, without reading the
// history. Anything else that changes the history's rows (this
// connection, seen through its update hook and a delete trigger; another
// connection, through the file's data version; a schema change) ends that
// knowledge until the next pass has checked every row again.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "records/connection.hpp"
#include "storage/storage_error.hpp"
#include "storage/touch_table.hpp"

namespace pelvorn::storage {

class Connection;

// Positions of rows by id: open addressing over a power-of-two table whose
// slots hold a row's position and the top bits of its id's hash, so a
// lookup reads one slot and one id instead of a chain of nodes.
class IdIndex {
 public:
  // Of rows[0..n), whose ids hash to hashes[0..n) (id_hash): each id at the
  // position of its last row; those of the earlier rows of a repeated id
  // are set in `dropped`.
  void build(std::span<const ConnectionRecord> rows, std::span<const std::uint64_t> hashes, std::vector<bool>& dropped);
  std::optional<std::uint32_t> find(std::span<const ConnectionRecord> rows, std::string_view id,
                                    std::uint64_t hash) const;
  std::optional<std::uint32_t> find(std::span<const ConnectionRecord> rows, std::string_view id) const;
  // Every position p held becomes moved_to[p].
  void move_positions(std::span<const std::uint32_t> moved_to);

 private:
  struct Slot {
    std::uint32_t position_plus_one = 0;  // 0: empty
    std::uint32_t tag = 0;
  };
  std::vector<Slot> slots_;
};

// The file's data version ("PRAGMA data_version": it changes when another
// connection commits) and schema version ("PRAGMA schema_version": it
// changes when any connection changes a table, a trigger or an index).
struct FileVersions {
  std::int64_t data = 0;
  std::int64_t schema = 0;
  bool operator==(const FileVersions&) const = default;
};

// A pass's records arranged for the snapshot: each id once (its last
// record), in read order. It refers to the records, which must outlive it.
class Arrangement {
 public:
  explicit Arrangement(const std::vector<ConnectionRecord>& records);
  const std::vector<ConnectionRecord>& records() const { return records_; }
  // Whether one of the records has this id.
  bool holds(std::string_view id) const { return index_.find(records_, id).has_value(); }
  // How many rows the records become.
  std::size_t rows() const { return order_.size(); }
  // Record i's id hash (id_hash), and the place among the rows of its id's
  // row.
  std::uint64_t hash(std::size_t i) const { return hashes_[i]; }
  std::uint32_t place(std::size_t i) const { return place_[i]; }

 private:
  friend class LiveSnapshot;
  const std::vector<ConnectionRecord>& records_;
  std::vector<std::uint64_t> hashes_;
  IdIndex index_;                     // over records_, the last record of each id
  std::vector<std::uint32_t> order_;  // the records that become rows, in read order
  std::vector<std::uint32_t> place_;  // by record
};

class LiveSnapshot {
 public:
  // Newest first; records of one time by process name, remote port, then id.
  std::span<const ConnectionRecord> rows() const { return rows_; }
  // The place in rows() of the record with this id (whose id_hash is
  // `hash`).
  std::optional<std::size_t> position(std::string_view id) const;
  std::optional<std::size_t> position(std::string_view id, std::uint64_t hash) const;
  // The place in rows() of record i of `next`'s id. A steady pass meets
  // the rows in their order, so the row at the record's own place is
  // looked at first and the index only when that row has another id.
  std::optional<std::size_t> position(const Arrangement& next, std::size_t i) const;

  // Holds the arranged records of a pass from now on. Where same_row[i]
  // names a row of this snapshot with the id and values of record i but
  // its time, that row is kept (with the record's time) instead of a copy
  // of the record made; where every row is kept in its place, only the
  // times change.
  void take(const Arrangement& next, std::span<const std::int32_t> same_row);

  // Whether the history still holds what the pass that stored the snapshot
  // left, given the file's versions now.
  bool history_known(const FileVersions& now) const;
  // The snapshot's history rows were written or checked under these
  // versions, and the watch has counted every change since.
  void history_matches(const FileVersions& now) { known_ = HistoryStamp{changes_, now}; }
  void history_unknown() { known_.reset(); }

  // Counts a change to the history; called by the watch (the update hook
  // and a trigger), except while the store makes writes of its own that
  // leave the knowledge true (a pass, which stamps it anew when it commits,
  // and the held times and counts).
  void count_history_change() {
    if (!own_writes_) ++changes_;
  }
  // While one lives, the changes are the store's own and not counted.
  class OwnWrites {
   public:
    explicit OwnWrites(LiveSnapshot& live) : live_(live) { live_.own_writes_ = true; }
    ~OwnWrites() { live_.own_writes_ = false; }
    OwnWrites(const OwnWrites&) = delete;
    OwnWrites& operator=(const OwnWrites&) = delete;

   private:
    LiveSnapshot& live_;
  };

  // While a pass stores its snapshot: the records it stores, which the SQL
  // function pelvorn_stays_live(id) asks (false for every id outside a
  // pass).
  void set_incoming(const Arrangement* incoming) { incoming_ = incoming; }
  bool stays_live(std::string_view id) const { return incoming_ && incoming_->holds(id); }

 private:
  std::vector<ConnectionRecord> rows_;
  IdIndex index_;
  // The history's state that the snapshot's knowledge rests on: how many
  // changes the watch had counted on this connection, and the file's
  // versions.
  struct HistoryStamp {
    std::uint64_t changes = 0;
    FileVersions versions;
    bool operator==(const HistoryStamp&) const = default;
  };
  std::uint64_t changes_ = 0;
  bool own_writes_ = false;
  std::optional<HistoryStamp> known_;
  const Arrangement* incoming_ = nullptr;
};

// Whether two records of one id hold the same values but for their time, as
// a history row stores them.
bool same_history_values(const ConnectionRecord& a, const ConnectionRecord& b);

// Sets up the connection for the snapshot: the watch that makes `snapshot`
// count every row this connection inserts, updates or deletes in the
// history (the connection's update hook, and a TEMP trigger on deletes),
// and the SQL functions pelvorn_stays_live(id) and pelvorn_is_live(id)
// (whether the snapshot holds the id). `snapshot` must outlive the
// connection.
StorageResult<void> attach_live_snapshot(Connection& c, LiveSnapshot& snapshot);

StorageResult<FileVersions> file_versions(Connection& c);

// Creates the watch's delete trigger when it is missing (the history table
// was made again, say); attach_live_snapshot has registered its function.
StorageResult<void> ensure_history_watch(Connection& c);

}  // namespace pelvorn::storage
