#include "enrichment/enricher.hpp"

#include <chrono>
#include <thread>
#include <unordered_map>

#include "core/ip_address.hpp"
#include "core/text.hpp"
#include "country/country.hpp"
#include "platform/thread.hpp"
#include "storage/dns.hpp"
#include "threat/scoring.hpp"

namespace pelvorn::enrichment {

Enricher::Enricher(platform::HostNameResolver& resolver, signature::SignatureService& signatures,
                   ThreadStarter start_thread)
    : resolver_(resolver),
      signatures_(signatures),
      start_thread_(start_thread ? std::move(start_thread) : ThreadStarter(platform::spawn_detached_thread)) {}

void Enricher::start_workers() {
  bool expected = false;
  if (reverse_dns_worker_started_.compare_exchange_strong(expected, true)) {
    if (!start_thread_(kWorkerName, [this] { run_reverse_dns_worker(); })) reverse_dns_worker_started_ = false;
  }
  expected = false;
  if (signature_worker_started_.compare_exchange_strong(expected, true)) {
    if (!start_thread_(signature::SignatureService::kWorkerName, [this] { signatures_.run_worker(); })) {
      signature_worker_started_ = false;
    }
  }
}

void Enricher::queue_address(const std::string& address) {
  queue_.push(address);
}

std::expected<void, std::string> Enricher::enrich_connections(storage::Storage& store,
                                                              std::vector<ConnectionRecord>& records) {
  // 1. Names the worker found since the last pass go to the cache first, so
  // this pass already reads them.
  std::vector<std::pair<std::string, std::string>> found;
  {
    std::lock_guard lock(results_mutex_);
    found.swap(results_);
  }
  for (const auto& [address, name] : found) (void)storage::put_cached_hostname(store, address, name);

  // 2.
  start_workers();

  // 3. A pass holds many connections to the same address and from the same
  // program: each address and each path is looked up once per pass, and the
  // names of the addresses are read together. The keys are the records' own
  // texts, which outlive the pass's tables.
  constexpr std::size_t kLocal = static_cast<std::size_t>(-1);
  constexpr std::size_t kNamed = static_cast<std::size_t>(-2);  // the record came with its domain
  struct Remote {
    bool reached = false;  // a record of this address was handled
    // The country guessed from the address and its cached name.
    std::optional<std::optional<std::string>> country;
  };
  std::vector<std::size_t> remote_of;  // per record: kLocal, kNamed or its address's index
  remote_of.reserve(records.size());
  std::unordered_map<std::string_view, std::size_t> address_index;
  std::vector<std::string_view> addresses;
  for (const auto& r : records) {
    if (country::is_local_address(r.remote_ip)) {
      remote_of.push_back(kLocal);
    } else if (r.domain) {
      remote_of.push_back(kNamed);
    } else {
      auto [at, inserted] = address_index.try_emplace(r.remote_ip, addresses.size());
      if (inserted) addresses.push_back(r.remote_ip);
      remote_of.push_back(at->second);
    }
  }
  address_index = {};
  const storage::CachedHostnames names = storage::get_cached_hostnames(store, addresses);
  std::vector<Remote> remotes(names.names.size());

  std::unordered_map<std::string_view, std::optional<SignatureInfo>> signatures;
  std::vector<const std::optional<SignatureInfo>*> record_signatures;
  record_signatures.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    ConnectionRecord& r = records[i];
    const std::size_t remote = remote_of[i];
    if (remote == kLocal) {
      r.country = "Local";
    } else if (remote == kNamed) {
      if (!r.country) r.country = country::guess_country_for_domain(r.remote_ip, r.domain);
    } else {
      // The names come in address order, so the first address without one
      // is the one whose read failed.
      if (remote >= names.names.size()) {
        score(records, record_signatures);
        return std::unexpected(storage::format_storage_error(*names.error));
      }
      Remote& seen = remotes[remote];
      const std::optional<std::string>& name = names.names[remote];
      if (!seen.reached) {
        seen.reached = true;
        if (!name) queue_address(r.remote_ip);
      }
      r.domain = name;
      if (!r.country) {
        if (!seen.country) seen.country = country::guess_country_for_domain(r.remote_ip, r.domain);
        r.country = *seen.country;
      }
    }
    static const std::optional<SignatureInfo> kNoSignature;
    const std::optional<SignatureInfo>* signature = &kNoSignature;
    if (r.executable_path) {
      auto [known, inserted] = signatures.try_emplace(*r.executable_path);
      if (inserted) known->second = signatures_.lookup_signature(store, *r.executable_path);
      signature = &known->second;
    }
    record_signatures.push_back(signature);
  }
  score(records, record_signatures);

  // 4.
  if (auto written = storage::record_dns_activity(store, records); !written) {
    return std::unexpected(storage::format_storage_error(written.error()));
  }
  return {};
}

void Enricher::score(std::vector<ConnectionRecord>& records,
                     const std::vector<const std::optional<SignatureInfo>*>& signatures) {
  std::lock_guard lock(scores_mutex_);
  const std::uint64_t call = ++calls_;
  kept_scores_ = 0;
  std::vector<Scores::value_type*> order;
  order.reserve(signatures.size());
  std::size_t next = 0;  // where in the last call's order the next record is looked for first
  for (std::size_t i = 0; i < signatures.size(); ++i) {
    ConnectionRecord& r = records[i];
    const std::optional<SignatureInfo>& signature = *signatures[i];
    Scores::value_type* entry = next < order_.size() && order_[next]->first == r.id ? order_[next] : nullptr;
    if (!entry) {
      auto [found, fresh] = scores_.try_emplace(r.id);
      entry = &*found;
      if (fresh) {
        entry->second = Scored{r, signature, threat::assess_connection(r, signature).score, call, order.size()};
        r.threat_score = entry->second.score;
        order.push_back(entry);
        continue;
      }
    }
    Scored& earlier = entry->second;
    if (earlier.call == call) {
      // The id once more in this call: scored on its own, the first of
      // them is the one remembered.
      r.threat_score = threat::assess_connection(r, signature).score;
      continue;
    }
    next = earlier.position + 1;
    earlier.call = call;
    earlier.position = order.size();
    order.push_back(entry);
    // The scoring reads the record (but not its time) and the signature:
    // the same of both gives the same score.
    earlier.record.timestamp = r.timestamp;
    if (earlier.record == r && earlier.signature == signature) {
      r.threat_score = earlier.score;
      ++kept_scores_;
    } else {
      earlier.record = r;
      earlier.signature = signature;
      earlier.score = threat::assess_connection(r, signature).score;
      r.threat_score = earlier.score;
    }
  }
  // The ids this call did not see.
  if (order.size() != scores_.size()) {
    std::erase_if(scores_, [call](const auto& entry) { return entry.second.call != call; });
  }
  order_ = std::move(order);
}

std::optional<std::string> Enricher::reverse_lookup(std::string_view address) {
  const auto v4 = ip::parse_ipv4(address);
  if (!v4) return std::nullopt;
  const auto raw = resolver_.host_name_of(*v4);
  if (!raw) return std::nullopt;
  std::string name = text::ascii_lower(text::trim(*raw));
  if (name.empty() || name == "unknown" || ip::is_ip_literal(name)) return std::nullopt;
  return name;
}

Enricher::WorkerStep Enricher::resolve(std::string address) {
  auto name = reverse_lookup(address);
  if (!name) return WorkerStep::NoName;
  std::lock_guard lock(results_mutex_);
  if (results_.size() > kResultsLimit) results_.erase(results_.begin());
  results_.emplace_back(std::move(address), std::move(*name));
  return WorkerStep::Resolved;
}

Enricher::WorkerStep Enricher::resolve_once() {
  auto address = queue_.try_pop();
  return address ? resolve(std::move(*address)) : WorkerStep::Idle;
}

void Enricher::run_reverse_dns_worker() {
  // Asleep on the queue rather than polling it: an idle program does not
  // wake this thread at all.
  for (;;) resolve(queue_.wait_pop());
}

std::size_t Enricher::kept_scores() const {
  std::lock_guard lock(scores_mutex_);
  return kept_scores_;
}

std::vector<std::string> Enricher::queued_addresses() const { return queue_.snapshot(); }

std::vector<std::pair<std::string, std::string>> Enricher::pending_results() const {
  std::lock_guard lock(results_mutex_);
  return results_;
}

Enricher& process_enricher() {
  // Never destroyed: the detached workers use it until the process ends.
  static Enricher* enricher =
      new Enricher(*platform::system_host_name_resolver().release(), signature::process_signature_service());
  return *enricher;
}

}  // namespace pelvorn::enrichment
