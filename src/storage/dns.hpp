#pragma once
// The reverse-DNS cache (table reverse_dns_cache: the host name found for a
// remote address) and the DNS activity (table dns_activity: one row per
// process and remote name seen on outbound connections, with its sightings
// and whether the latest collector pass saw it). Neither table is ever
// cleaned.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/connection.hpp"
#include "records/dns.hpp"
#include "storage/storage.hpp"

namespace pelvorn::storage {

// Schema step of both tables; run by open_database.
StorageResult<void> init_dns_schema(Storage& store);

StorageResult<std::optional<std::string>> get_cached_hostname(Storage& store, std::string_view address);
// The cached host names of the addresses, in their order, read under one
// lock hold in one read transaction (the same answers as one
// get_cached_hostname per address, without a transaction per read). A
// failed read ends the reading: `names` then holds the answers for the
// addresses before it and `error` the failure.
struct CachedHostnames {
  std::vector<std::optional<std::string>> names;
  std::optional<StorageError> error;
};
CachedHostnames get_cached_hostnames(Storage& store, std::span<const std::string_view> addresses);
// Inserts or replaces the host name of an address, stamped with the clock.
StorageResult<void> put_cached_hostname(Storage& store, std::string_view address, std::string_view hostname);

// Writes one collector pass in one transaction: clears every active flag,
// then upserts one sighting per outbound record (inbound ones are skipped).
// The remote name is the record's domain unless that is absent, empty or an
// address literal, in which case it is the remote address. A failure rolls
// the whole pass back.
StorageResult<void> record_dns_activity(Storage& store, const std::vector<ConnectionRecord>& records);

struct DnsActivityFilter {
  // Trimmed and lower-cased; matches the lower-cased domain or process
  // name, or the remote address as stored, anywhere.
  std::optional<std::string> query;
  // Exact, case-sensitive.
  std::optional<std::string> process_name;
  bool active_only = false;
};

// Most recently seen first. Only the newest min(4 x limit, 2000) rows are
// examined, so a narrow filter can return fewer than `limit` rows although
// older matches exist. Callers keep limit within 1..2000.
StorageResult<std::vector<DnsActivity>> load_dns_activity(Storage& store, const DnsActivityFilter& filter,
                                                          std::uint32_t limit);

// Keeps, in order, the rows that pass the filter, stopping after `limit`;
// reuses the rows' storage. The query must already be trimmed and
// lower-cased.
std::vector<DnsActivity> filter_dns_activity(std::vector<DnsActivity> rows, std::string_view query,
                                             const std::optional<std::string>& process_name, bool active_only,
                                             std::uint32_t limit);

// Pairs and distinct domains per country, most pairs first; rows without a
// country and the exact countries "Local" and "LAN" (the local network of
// the demonstration rows) are left out. A stored two-letter code of the
// country tables ("NL") counts as its country's name ("Netherlands").
StorageResult<std::vector<CountryStat>> load_dns_countries(Storage& store, std::int64_t limit);

// The two-letter code of a stored country name (letter case ignored): "LO"
// for Local, the code of a name in the country tables, else an em dash.
std::string country_code_for(std::string_view country);

// The filtered rows grouped by exact process name, groups with the most hits
// first (ties keep the order of their most recent rows); a group's path is
// that of its most recent row.
StorageResult<std::vector<ProcessDomains>> group_dns_by_process(Storage& store, const std::optional<std::string>& query,
                                                                std::uint32_t limit);

}  // namespace pelvorn::storage
