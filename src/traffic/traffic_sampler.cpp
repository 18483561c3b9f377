/*
 * Measures interface traffic in repeated passes and keeps running totals of it. A pass reads the
 * counters, compares them with the previous reading under its lock, adds the growth to the session
 * totals, spreads it over process names read from the store, and only then writes the sample and
 * its status entries. The background thread repeats such passes for as long as the program runs
 * and shares the sampler with the caller, who reads copies of the totals through the snapshot
 * functions. All sums saturate instead of wrapping.
 */
#include "traffic/traffic_sampler.hpp"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <thread>

#include "core/text.hpp"
#include "core/wall_clock.hpp"
#include "platform/monotonic_clock.hpp"
#include "platform/thread.hpp"
#include "storage/retention.hpp"
#include "storage/snapshot.hpp"
#include "storage/traffic.hpp"

namespace pelvorn::traffic {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t kRetentionPeriodMs = 300'000;
// Passes start at least 3000 ms apart, so with a steady wall clock at most one falls into this
// window of 2500 ms at the start of each period.
constexpr std::int64_t kRetentionWindowMs = 2'499;
constexpr std::int64_t kConnectionRows = 250;

// Tests against kMax - b, which cannot wrap, instead of adding first. sat_mul divides for the same
// reason and checks b for 0 before that.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) { return (b != 0 && a > kMax / b) ? kMax : a * b; }
std::uint64_t sat_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

}  // namespace

std::string process_traffic_key(std::string_view process_name) { return text::ascii_lower(text::trim(process_name)); }

std::pair<std::uint64_t, std::uint64_t> sum_octets(const std::vector<platform::InterfaceCounters>& rows) {
  std::uint64_t down = 0, up = 0;
  for (const auto& row : rows) {
    down = sat_add(down, row.in_octets);
    up = sat_add(up, row.out_octets);
  }
  return {down, up};
}

std::expected<std::pair<std::uint64_t, std::uint64_t>, std::string> interface_octet_totals() {
  auto rows = platform::read_interface_counters();
  if (!rows) return std::unexpected(std::move(rows.error()));
  return sum_octets(*rows);
}

std::expected<PassResult, std::string> TrafficSampler::run_pass(storage::Storage& store,
                                                                const CounterReader& read_counters,
                                                                std::int64_t now_ms) {
  // Both clocks answer now_ms, so the time between two such passes is the difference of their
  // arguments: 1000 and then 4000 give 3000 ms.
  WallClock steady({.wall_ms = [now_ms] { return now_ms; }, .monotonic_ms = [now_ms] { return now_ms; }});
  return run_pass(store, read_counters, steady);
}

std::expected<PassResult, std::string> TrafficSampler::run_pass(storage::Storage& store,
                                                                const CounterReader& read_counters,
                                                                WallClock& clock) {
  const std::int64_t now_ms = clock.now_ms();
  auto rows = read_counters();
  // Leaves before last_reading_ is touched: after a failed read the next pass measures the growth,
  // and the time, since the last good reading.
  if (!rows) return std::unexpected(std::move(rows.error()));

  PassResult pass;
  {
    Reading current;
    // A wall clock set back or forward says nothing of the time that
    // passed between two readings.
    current.monotonic_ms = clock.monotonic_ms();
    // Rows are matched between readings by key; if a key occurs twice, the later row replaces the
    // earlier one.
    for (const auto& row : *rows) current.counters[row.key] = {row.in_octets, row.out_octets};

    std::lock_guard lock(reading_mutex_);
    if (last_reading_) {
      const std::int64_t elapsed = current.monotonic_ms - last_reading_->monotonic_ms;
      // At least 1 ms, so two readings within the same millisecond do not divide by zero.
      const auto elapsed_ms = static_cast<std::uint64_t>(elapsed < 1 ? 1 : elapsed);
      for (const auto& [key, counters] : current.counters) {
        const auto previous = last_reading_->counters.find(key);
        if (previous == last_reading_->counters.end()) continue;  // new: baseline only
        pass.download_delta = sat_add(pass.download_delta, sat_sub(counters.first, previous->second.first));
        pass.upload_delta = sat_add(pass.upload_delta, sat_sub(counters.second, previous->second.second));
      }
      // Bytes per second. Multiplying before dividing keeps small amounts: 1500 bytes in 3000 ms
      // give 500, whereas 1500 / 3000 would already be 0.
      pass.download_bps = sat_mul(pass.download_delta, 1000) / elapsed_ms;
      pass.upload_bps = sat_mul(pass.upload_delta, 1000) / elapsed_ms;
    } else {
      // The deltas stay 0, so the first pass stores a sample with zero rates and adds nothing to
      // the totals.
      pass.first_reading = true;
    }
    // Replaces the whole reading instead of merging it. An interface missing from this pass loses
    // its baseline and counts as new when it returns, so what it moved in between is not counted.
    last_reading_ = std::move(current);
  }

  {
    std::lock_guard lock(session_download_mutex_);
    session_download_ = sat_add(session_download_, pass.download_delta);
  }
  {
    std::lock_guard lock(session_upload_mutex_);
    session_upload_ = sat_add(session_upload_, pass.upload_delta);
  }

  // An idle pass has nothing to spread and is spared the read of the process names.
  if (pass.download_delta != 0 || pass.upload_delta != 0) {
    spread_over_processes(store, pass.download_delta, pass.upload_delta);
  }

  if (auto r = storage::insert_traffic_sample(store, now_ms, pass.download_bps, pass.upload_bps); !r) {
    return std::unexpected(storage::format_storage_error(r.error()));
  }
  if (now_ms % kRetentionPeriodMs <= kRetentionWindowMs) {
    // Nothing reads what remains: it is not counted.
    (void)storage::delete_expired(store, clock);
  }
  // Written only after the insert succeeded, so the status time does not move on for a sample that
  // was not stored.
  if (auto r = storage::upsert_meta(store, "last_traffic_sample", std::to_string(now_ms)); !r) {
    return std::unexpected(storage::format_storage_error(r.error()));
  }
  if (pass.first_reading) {
    if (auto r = storage::upsert_meta(store, "traffic_sampler", "1"); !r) {
      return std::unexpected(storage::format_storage_error(r.error()));
    }
  }
  return pass;
}

// Gives each process name a share by how often it occurs. Example: 100 bytes over two rows of "a"
// and one of "b" give 66 and 33; the remaining 1 goes to "a", which ends with 67.
void TrafficSampler::spread_over_processes(storage::Storage& store, std::uint64_t down, std::uint64_t up) {
  // Only the names count, so only the names are read.
  const auto names = storage::load_connection_process_names(store, kConnectionRows);
  // Without names the bytes stay in the session totals but reach no process, and the pass goes on.
  if (!names) return;

  // Weights in the order the keys are first met.
  std::vector<std::pair<std::string, std::uint64_t>> weights;
  std::unordered_map<std::string, std::size_t> index;
  std::uint64_t total = 0;
  for (const auto& name : *names) {
    std::string key = process_traffic_key(name);
    if (key.empty()) continue;
    // weights.size() is the position the new entry will get, so the index stays right only if the
    // entry is appended straight away. The index takes a copy of the key, which leaves the key
    // free to be moved into weights.
    const auto [it, inserted] = index.try_emplace(key, weights.size());
    if (inserted) weights.emplace_back(std::move(key), 0);
    ++weights[it->second].second;
    ++total;
  }
  if (total == 0) return;

  // Taken after the store has been read, so process_table does not wait for that read.
  std::lock_guard lock(process_mutex_);
  std::uint64_t down_given = 0, up_given = 0;
  const std::pair<std::string, std::uint64_t>* heaviest = nullptr;
  for (const auto& entry : weights) {
    const auto& [key, weight] = entry;
    const std::uint64_t down_share = sat_mul(down, weight) / total;
    const std::uint64_t up_share = sat_mul(up, weight) / total;
    auto& traffic = process_traffic_[key];
    traffic.download_bytes = sat_add(traffic.download_bytes, down_share);
    traffic.upload_bytes = sat_add(traffic.upload_bytes, up_share);
    down_given = sat_add(down_given, down_share);
    up_given = sat_add(up_given, up_share);
    // The strict comparison lets the key met first win a tie. The pointer stays valid because
    // weights no longer changes, and it is set after the loop because total is above 0.
    if (!heaviest || weight > heaviest->second) heaviest = &entry;
  }
  // What the rounding left goes to the heaviest key, so a pass's shares add
  // up to its deltas.
  const std::uint64_t down_rest = sat_sub(down, down_given);
  const std::uint64_t up_rest = sat_sub(up, up_given);
  if (down_rest > 0 || up_rest > 0) {
    auto& traffic = process_traffic_[heaviest->first];
    traffic.download_bytes = sat_add(traffic.download_bytes, down_rest);
    traffic.upload_bytes = sat_add(traffic.upload_bytes, up_rest);
  }
}

SessionTotals TrafficSampler::session_totals() const {
  // Holding both locks here cannot deadlock with run_pass, which releases the first before it
  // takes the second.
  std::lock_guard down_lock(session_download_mutex_);
  std::lock_guard up_lock(session_upload_mutex_);
  return {session_download_, session_upload_};
}

// The copy is made under the lock, so the caller can walk it while later passes change the table.
ProcessTrafficTable TrafficSampler::process_table() const {
  std::lock_guard lock(process_mutex_);
  return process_traffic_;
}

SessionTotals session_traffic_snapshot(const TrafficSampler& sampler) { return sampler.session_totals(); }

ProcessTrafficTable process_traffic_snapshot(const TrafficSampler& sampler) { return sampler.process_table(); }

SamplerDeps SamplerDeps::system() {
  return {
      .read_counters = platform::read_interface_counters,
      .clock = &platform::system_wall_clock(),
      .sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
      .report = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); },
  };
}

// A failed pass is reported and dropped, so the loop carries on with the next one. deps.clock must
// be set, as it is dereferenced unchecked.
void sample_once(TrafficSampler& sampler, storage::Storage& store, const SamplerDeps& deps) {
  if (auto r = sampler.run_pass(store, deps.read_counters, *deps.clock); !r) {
    deps.report("Pelvorn traffic sample error: " + r.error());
  }
}

void run_traffic_sampler(TrafficSamplerHandle sampler, storage::StorageHandle store, SamplerDeps deps) {
  for (;;) {
    sample_once(*sampler, *store, deps);
    deps.sleep(kSampleInterval);
  }
}

TrafficSamplerHandle spawn_traffic_sampler(storage::StorageHandle store, SamplerDeps deps) {
  auto sampler = std::make_shared<TrafficSampler>();
  const bool started = platform::spawn_detached_thread(
      kSamplerThreadName, [sampler, store = std::move(store), deps = std::move(deps)]() mutable {
        run_traffic_sampler(std::move(sampler), std::move(store), std::move(deps));
      });
  if (!started) {
    std::fputs("traffic sampler thread\n", stderr);
    std::abort();
  }
  return sampler;
}

TrafficSamplerHandle spawn_traffic_sampler(storage::StorageHandle store) {
  return spawn_traffic_sampler(std::move(store), SamplerDeps::system());
}

}  // namespace pelvorn::traffic
