#pragma once
// Enrichment of each collector pass: host names from reverse DNS, the
// country, the signature status and the risk score of every record, and the
// pass's DNS activity. The slow look-ups never run inside a pass: reverse
// DNS runs on the worker thread "pelvorn-rdns", signature checks on
// "pelvorn-sig"; a pass only reads their finished results from the store
// and queues what is missing, so a new connection usually gets its name and
// signature one pass after it is first seen.

#include <atomic>
#include <cstddef>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/distinct_queue.hpp"
#include "platform/resolver.hpp"
#include "records/connection.hpp"
#include "signature/signature_service.hpp"
#include "storage/storage.hpp"

namespace pelvorn::enrichment {

// Starts a detached thread with that name running body; false when it could
// not be started.
using ThreadStarter = std::function<bool(std::string_view name, std::function<void()> body)>;

class Enricher {
 public:
  static constexpr std::size_t kQueueLimit = 48;
  // Results beyond this many are dropped oldest first, so at most one more
  // waits between passes.
  static constexpr std::size_t kResultsLimit = 128;
  static constexpr const char* kWorkerName = "pelvorn-rdns";

  // The default starter is platform::spawn_detached_thread.
  Enricher(platform::HostNameResolver& resolver, signature::SignatureService& signatures,
           ThreadStarter start_thread = {});
  Enricher(const Enricher&) = delete;
  Enricher& operator=(const Enricher&) = delete;

  // Fills domain, country and threat score of each record in place and
  // writes the pass's DNS activity. A record whose id, values and
  // signature are those it had in the call before keeps the score it got
  // there instead of being scored again. The first call starts both workers (a
  // failed start is retried by the next call). A failed host-name read or
  // DNS activity write ends the call with the store error's text; records
  // handled before it keep what they got.
  std::expected<void, std::string> enrich_connections(storage::Storage& store, std::vector<ConnectionRecord>& records);

  // The cleaned-up host name of an IPv4 address text: trimmed, ASCII
  // lower-cased; absent for IPv6, non-addresses, no name, "unknown" or a
  // name that is itself an address.
  std::optional<std::string> reverse_lookup(std::string_view address);

  enum class WorkerStep {
    Idle,      // nothing queued
    NoName,    // the address was looked up without a usable name
    Resolved,  // a name was found and waits for the next pass
  };
  // One turn of the worker: resolves the oldest queued address.
  WorkerStep resolve_once();
  // The body of "pelvorn-rdns": resolves every queued address in turn,
  // asleep on the queue while it is empty.
  [[noreturn]] void run_reverse_dns_worker();

  // Asks the worker for the address's name (an address already waiting is
  // not queued twice; a full queue drops its oldest address).
  void queue_address(const std::string& address);

  // How many records of the last call kept their earlier score.
  std::size_t kept_scores() const;

  std::vector<std::string> queued_addresses() const;
  std::vector<std::pair<std::string, std::string>> pending_results() const;

 private:
  void start_workers();

  platform::HostNameResolver& resolver_;
  signature::SignatureService& signatures_;
  ThreadStarter start_thread_;
  std::atomic<bool> reverse_dns_worker_started_{false};
  std::atomic<bool> signature_worker_started_{false};

  WorkerStep resolve(std::string address);
  // Scores records[0 .. signatures.size()), signatures[i] being record i's.
  void score(std::vector<ConnectionRecord>& records,
             const std::vector<const std::optional<SignatureInfo>*>& signatures);

  // Each record of the last call by id, as it was scored, with its score
  // and the call that last saw it: a call updates the entries of its ids in
  // place and then drops those it did not see.
  struct Scored {
    ConnectionRecord record;
    std::optional<SignatureInfo> signature;
    std::uint8_t score = 0;
    std::uint64_t call = 0;
    std::size_t position = 0;  // in that call's order (see order_)
  };
  using Scores = std::unordered_map<std::string, Scored>;
  mutable std::mutex scores_mutex_;
  Scores scores_;
  // The entries in the order of the last call's records: the collector
  // lists a pass's sockets in the order of the pass before, so the entry
  // after the last one found is tried before the table.
  std::vector<Scores::value_type*> order_;
  std::uint64_t calls_ = 0;
  std::size_t kept_scores_ = 0;

  WaitingDistinctQueue<std::string> queue_{kQueueLimit};
  mutable std::mutex results_mutex_;
  std::vector<std::pair<std::string, std::string>> results_;
};

// The process-wide enricher with the system resolver and the process-wide
// signature service; lives until exit.
Enricher& process_enricher();

}  // namespace pelvorn::enrichment
