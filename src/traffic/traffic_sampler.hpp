#pragma once
// The traffic sampler: every 3 seconds it reads the byte counters of the
// interfaces that are up, turns the growth since the previous reading into
// download and upload rates, stores them as a traffic sample, adds the bytes
// to totals for the program run and spreads them over the processes of the
// current connections by connection count (an estimate, not a measurement).
//
// Each interface is compared with its own previous reading, and only growth
// counts: an interface whose counter falls (a reset) adds nothing for that
// pass, and one that appears (comes up, or is new) only sets its baseline.
// Comparing the sums instead would add an interface's whole lifetime counter
// to one pass when it comes back up.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/wall_clock.hpp"
#include "platform/interface_counters.hpp"
#include "storage/storage.hpp"

namespace pelvorn::traffic {

inline constexpr const char* kSamplerThreadName = "pelvorn-traffic-sampler";
inline constexpr std::chrono::milliseconds kSampleInterval{3000};

struct ProcessTraffic {
  std::uint64_t download_bytes = 0;
  std::uint64_t upload_bytes = 0;
  bool operator==(const ProcessTraffic&) const = default;
};

// Process key (the process name trimmed and ASCII-lower-cased) to bytes.
using ProcessTrafficTable = std::unordered_map<std::string, ProcessTraffic>;

struct SessionTotals {
  std::uint64_t download_bytes = 0;
  std::uint64_t upload_bytes = 0;
  bool operator==(const SessionTotals&) const = default;
};

using CounterReader = std::function<std::expected<std::vector<platform::InterfaceCounters>, std::string>()>;

// What one pass measured (returned for the loop and for tests).
struct PassResult {
  std::uint64_t download_delta = 0;
  std::uint64_t upload_delta = 0;
  std::uint64_t download_bps = 0;
  std::uint64_t upload_bps = 0;
  bool first_reading = false;
};

// The sampler's shared state. The totals and the table only grow during a
// run and nothing of them is stored. Four locks, never two held together
// except in session_totals (download, then upload).
class TrafficSampler {
 public:
  // One pass at the clock's time; an error text ends it (the reading
  // already taken stays, so the next pass measures from it). The rates
  // divide by the time passed on the monotonic clock, the samples and the
  // status time carry the wall clock's.
  std::expected<PassResult, std::string> run_pass(storage::Storage& store, const CounterReader& read_counters,
                                                  WallClock& clock);
  // The same at `now_ms` on a wall clock that has never stepped.
  std::expected<PassResult, std::string> run_pass(storage::Storage& store, const CounterReader& read_counters,
                                                  std::int64_t now_ms);

  SessionTotals session_totals() const;
  ProcessTrafficTable process_table() const;

 private:
  struct Reading {
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> counters;  // key -> (in, out)
    std::int64_t monotonic_ms = 0;
  };

  void spread_over_processes(storage::Storage& store, std::uint64_t down, std::uint64_t up);

  mutable std::mutex session_download_mutex_;
  std::uint64_t session_download_ = 0;
  mutable std::mutex session_upload_mutex_;
  std::uint64_t session_upload_ = 0;
  std::mutex reading_mutex_;
  std::optional<Reading> last_reading_;
  mutable std::mutex process_mutex_;
  ProcessTrafficTable process_traffic_;
};

using TrafficSamplerHandle = std::shared_ptr<TrafficSampler>;

struct SamplerDeps {
  CounterReader read_counters;
  // Lives for the whole process (or, in tests, longer than the sampler).
  WallClock* clock = nullptr;
  std::function<void(std::chrono::milliseconds)> sleep;
  // Receives each failed pass's line, without line break.
  std::function<void(const std::string&)> report;

  // The machine's interfaces, the program's clock
  // (platform::system_wall_clock), a real pause, standard error.
  static SamplerDeps system();
};

// Sums of the in and out counters, each saturating at the largest value.
std::pair<std::uint64_t, std::uint64_t> sum_octets(const std::vector<platform::InterfaceCounters>& rows);
// (download octets, upload octets) of the interfaces that are up.
std::expected<std::pair<std::uint64_t, std::uint64_t>, std::string> interface_octet_totals();

// Starts the thread "pelvorn-traffic-sampler" (never joined) and returns
// the handle; stops the program when the thread cannot be started.
TrafficSamplerHandle spawn_traffic_sampler(storage::StorageHandle store);
TrafficSamplerHandle spawn_traffic_sampler(storage::StorageHandle store, SamplerDeps deps);

// One pass at the current time, its error reported as
// "Pelvorn traffic sample error: <text>".
void sample_once(TrafficSampler& sampler, storage::Storage& store, const SamplerDeps& deps);
// A pass at once, then one every 3 seconds after the previous ended; never
// returns.
[[noreturn]] void run_traffic_sampler(TrafficSamplerHandle sampler, storage::StorageHandle store, SamplerDeps deps);

// (session download bytes, session upload bytes).
SessionTotals session_traffic_snapshot(const TrafficSampler& sampler);
ProcessTrafficTable process_traffic_snapshot(const TrafficSampler& sampler);

// The key the process table uses for a process name: Unicode white space
// trimmed, ASCII letters lower-cased.
std::string process_traffic_key(std::string_view process_name);

}  // namespace pelvorn::traffic
