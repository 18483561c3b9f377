#include "storage/traffic.hpp"

#include <algorithm>
#include <cmath>
#include <deque>

namespace pelvorn::storage {

namespace {

// Averages a stream of `total` samples into `points` buckets as the rows
// arrive. Bucket bounds only grow with the bucket number and a sample lies
// in at most two buckets, so only the buckets that the current sample can
// still reach are kept open.
class SampleThinner {
 public:
  SampleThinner(std::uint64_t total, std::uint64_t points)
      : total_(total), points_(points), ratio_(static_cast<double>(total) / static_cast<double>(points)) {
    out_.reserve(points);
  }

  void add(std::uint64_t index, const TrafficSample& s) {
    while (next_ < points_ && start_of(next_) <= index) {
      const std::uint64_t start = start_of(next_);
      open_.push_back(Bucket{start, end_of(next_, start)});
      ++next_;
    }
    for (auto& b : open_) {
      if (index < b.end) {
        b.download += s.download_bps;
        b.upload += s.upload_bps;
        b.last_timestamp = s.timestamp;
        ++b.count;
      }
    }
    while (!open_.empty() && open_.front().end <= index + 1) {
      emit(open_.front());
      open_.pop_front();
    }
  }

  std::vector<TrafficSample> finish() {
    // Only reached with buckets left open when fewer rows arrived than were
    // counted; what was seen is still averaged correctly.
    for (const auto& b : open_) emit(b);
    open_.clear();
    return std::move(out_);
  }

 private:
  struct Bucket {
    std::uint64_t start;
    std::uint64_t end;
    std::uint64_t download = 0;
    std::uint64_t upload = 0;
    std::uint64_t count = 0;
    std::int64_t last_timestamp = 0;
  };

  static std::uint64_t to_index(double v) { return v <= 0 ? 0 : static_cast<std::uint64_t>(v); }
  std::uint64_t start_of(std::uint64_t g) const { return to_index(std::floor(static_cast<double>(g) * ratio_)); }
  std::uint64_t end_of(std::uint64_t g, std::uint64_t start) const {
    std::uint64_t end = to_index(std::ceil(static_cast<double>(g + 1) * ratio_));
    end = std::min(end, total_);
    return std::max(end, start + 1);
  }

  void emit(const Bucket& b) {
    if (b.count == 0) return;
    out_.push_back(TrafficSample{b.last_timestamp, b.download / b.count, b.upload / b.count});
  }

  std::uint64_t total_;
  std::uint64_t points_;
  double ratio_;
  std::uint64_t next_ = 0;
  std::deque<Bucket> open_;
  std::vector<TrafficSample> out_;
};

StorageResult<TrafficSample> read_sample(const Statement& stmt) {
  auto ts = stmt.get<std::int64_t>(0);
  if (!ts) return std::unexpected(ts.error());
  auto down = stmt.get<std::int64_t>(1);
  if (!down) return std::unexpected(down.error());
  auto up = stmt.get<std::int64_t>(2);
  if (!up) return std::unexpected(up.error());
  return TrafficSample{*ts, static_cast<std::uint64_t>(*down), static_cast<std::uint64_t>(*up)};
}

}  // namespace

StorageResult<void> insert_traffic_sample(Storage& store, std::int64_t timestamp, std::uint64_t download_bps,
                                          std::uint64_t upload_bps) {
  // The samples are held back with the passes' other writes; every read of
  // them merges them in.
  return store.with_pass([&](Connection&, DeferredWrites& held, LiveSnapshot&) -> StorageResult<void> {
    held.add_sample({timestamp, static_cast<std::int64_t>(download_bps), static_cast<std::int64_t>(upload_bps)});
    return {};
  });
}

StorageResult<std::vector<TrafficSample>> load_traffic_samples_since(Storage& store, std::int64_t since,
                                                                     std::uint64_t max_points) {
  return store.read([&](const StoreRead& c) -> StorageResult<std::vector<TrafficSample>> {
    const DeferredWrites& held = c.held();
    // The held samples since the time, in time order; of one time, after
    // the file's, in the order they were taken (the row ids they get).
    std::vector<TrafficSample> later;
    for (const DeferredSample& s : held.samples()) {
      if (s.timestamp >= since) {
        later.push_back({s.timestamp, static_cast<std::uint64_t>(s.download_bps), static_cast<std::uint64_t>(s.upload_bps)});
      }
    }
    std::stable_sort(later.begin(), later.end(), [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; });

    // One read transaction, so the count and the rows see the same snapshot.
    auto tx = c.begin();
    if (!tx) return std::unexpected(tx.error());

    auto total = query_count(c, "SELECT COUNT(*) FROM traffic_samples WHERE timestamp >= ?1", since);
    if (!total) return std::unexpected(total.error());
    const auto rows = static_cast<std::uint64_t>(*total) + later.size();

    auto stmt = c.prepare(
        "SELECT timestamp, download_bps, upload_bps FROM traffic_samples WHERE timestamp >= ?1 "
        "ORDER BY timestamp ASC");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(since); !b) return std::unexpected(b.error());

    const bool thin = max_points >= 2 && rows > max_points;
    std::vector<TrafficSample> plain;
    std::optional<SampleThinner> thinner;
    if (thin) {
      thinner.emplace(rows, max_points);
    } else {
      plain.reserve(rows);
    }
    std::uint64_t index = 0;
    const auto add = [&](const TrafficSample& sample) {
      if (thin) {
        thinner->add(index, sample);
      } else {
        plain.push_back(sample);
      }
      ++index;
    };
    auto next_held = later.begin();
    for (;;) {
      auto more = stmt->step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      auto sample = read_sample(*stmt);
      if (!sample) return std::unexpected(sample.error());
      for (; next_held != later.end() && next_held->timestamp < sample->timestamp; ++next_held) add(*next_held);
      add(*sample);
    }
    for (; next_held != later.end(); ++next_held) add(*next_held);
    if (auto r = tx->commit(); !r) return std::unexpected(r.error());
    return thin ? thinner->finish() : std::move(plain);
  });
}

StorageResult<std::int64_t> count_traffic_samples(Storage& store) {
  return count_table_rows(store, "traffic_samples",
                          [](const DeferredWrites& held) { return static_cast<std::int64_t>(held.samples().size()); });
}

StorageResult<std::uint64_t> delete_traffic_samples_before(Storage& store, std::int64_t cut_off,
                                                          const BetweenChunks& between) {
  return delete_in_chunks(store,
                          "DELETE FROM traffic_samples WHERE id IN (SELECT id FROM traffic_samples"
                          " WHERE timestamp < ?1 ORDER BY timestamp LIMIT ?2)",
                          cut_off, between);
}

}  // namespace pelvorn::storage
