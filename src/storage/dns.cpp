#include "storage/dns.hpp"

#include <algorithm>
#include <limits>
#include <span>
#include <unordered_map>

#include "core/ip_address.hpp"
#include "core/text.hpp"
#include "core/wall_clock.hpp"
#include "country/country.hpp"
#include "records/dns_activity_key.hpp"
#include "storage/held_merge.hpp"

namespace pelvorn::storage {

namespace {

constexpr std::string_view kDnsSchema = R"sql(
CREATE TABLE IF NOT EXISTS reverse_dns_cache (
  ip TEXT PRIMARY KEY NOT NULL,
  hostname TEXT NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS dns_activity (
  id TEXT PRIMARY KEY NOT NULL,
  process_name TEXT NOT NULL,
  executable_path TEXT,
  domain TEXT NOT NULL,
  remote_ip TEXT NOT NULL,
  first_seen INTEGER NOT NULL,
  last_seen INTEGER NOT NULL,
  hit_count INTEGER NOT NULL DEFAULT 1,
  country TEXT,
  is_active INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_dns_activity_process ON dns_activity(process_name);
CREATE INDEX IF NOT EXISTS idx_dns_activity_last_seen ON dns_activity(last_seen DESC);
CREATE INDEX IF NOT EXISTS idx_dns_activity_country ON dns_activity(country);
)sql";

// One pair's sightings of a pass at once: the result of upserting them one
// by one ("hit_count = hit_count + 1", "remote_ip = excluded.remote_ip",
// "country = COALESCE(excluded.country, country)", ...), with ?8 the
// sightings' count.
constexpr std::string_view kUpsertActivity =
    "INSERT INTO dns_activity (id, process_name, executable_path, domain, remote_ip, first_seen, last_seen, "
    "hit_count, country, is_active) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 1) "
    "ON CONFLICT(id) DO UPDATE SET last_seen = excluded.last_seen, hit_count = hit_count + excluded.hit_count, "
    "remote_ip = excluded.remote_ip, country = COALESCE(excluded.country, country), is_active = 1, "
    "executable_path = COALESCE(excluded.executable_path, executable_path)";

// A row whose upsert would change only its time and count: already active,
// holding this remote address, and with the country and path the sightings
// would keep. Its new time and count are held back (DeferredWrites).
constexpr std::string_view kSteadyActivity =
    "SELECT 1 FROM dns_activity WHERE id = ?1 AND is_active = 1 "
    "AND remote_ip IS ?2 AND (?3 IS NULL OR country IS ?3) AND (?4 IS NULL OR executable_path IS ?4)";

// The rows active before a pass, with the values kSteadyActivity compares;
// column 4 is true when those are of the types the pass binds (text, or
// NULL where it may be), so that comparing the texts in memory answers what
// kSteadyActivity would. Columns 1 to 3 are read only then.
constexpr std::string_view kActiveActivity =
    "SELECT id, remote_ip, country, executable_path, typeof(remote_ip) = 'text' "
    "AND typeof(country) IN ('text', 'null') AND typeof(executable_path) IN ('text', 'null') "
    "FROM dns_activity WHERE is_active = 1";

// A pass's sightings of one process-and-name pair, folded in their order.
struct PairSightings {
  std::string id;
  const ConnectionRecord* first;
  const ConnectionRecord* last;
  const std::string* name;  // the first sighting's remote name
  // The last sighting's values that the upsert keeps when they are absent.
  const std::optional<std::string>* country;
  const std::optional<std::string>* executable_path;
  std::int64_t count;
  // What the active rows read at the start of the pass say of its row.
  bool was_active = false;
  bool compared = false;  // its values were compared in memory
  bool unchanged = false;  // ... and the sightings would change only its time and count
};

constexpr std::uint32_t kMaxFetch = 2000;

StorageResult<DnsActivity> read_dns_activity_row(const Statement& s) {
  DnsActivity a;
  auto id = s.get<std::string>(0);
  if (!id) return std::unexpected(id.error());
  auto process = s.get<std::string>(1);
  if (!process) return std::unexpected(process.error());
  auto path = s.get<std::optional<std::string>>(2);
  if (!path) return std::unexpected(path.error());
  auto domain = s.get<std::string>(3);
  if (!domain) return std::unexpected(domain.error());
  auto remote = s.get<std::string>(4);
  if (!remote) return std::unexpected(remote.error());
  auto first = s.get<std::int64_t>(5);
  if (!first) return std::unexpected(first.error());
  auto last = s.get<std::int64_t>(6);
  if (!last) return std::unexpected(last.error());
  auto hits = s.get<std::int64_t>(7);
  if (!hits) return std::unexpected(hits.error());
  auto country = s.get<std::optional<std::string>>(8);
  if (!country) return std::unexpected(country.error());
  auto active = s.get<bool>(9);
  if (!active) return std::unexpected(active.error());
  return DnsActivity{std::move(*id),     std::move(*process), std::move(*path),
                     std::move(*domain), std::move(*remote),  *first,
                     *last,              static_cast<std::uint32_t>(*hits), std::move(*country),
                     *active};
}

StorageResult<CountryStat> read_country_row(const Statement& s) {
  auto country = s.get<std::string>(0);
  if (!country) return std::unexpected(country.error());
  auto pairs = s.get<std::int64_t>(1);
  if (!pairs) return std::unexpected(pairs.error());
  auto domains = s.get<std::int64_t>(2);
  if (!domains) return std::unexpected(domains.error());
  std::string code = country_code_for(*country);
  return CountryStat{std::move(*country), std::move(code), static_cast<std::uint32_t>(*pairs),
                     static_cast<std::uint32_t>(*domains)};
}

// The stored country as a name: the demonstration rows store two-letter
// codes ("US", "NL") where the enrichment stores names, so a code of the
// country tables reads as its name and both count as one country. Built from
// the constant tables only.
std::string country_name_sql() {
  std::string sql = "CASE country";
  std::vector<std::string_view> seen;
  const auto add = [&](const country::CountryRow& row) {
    if (std::find(seen.begin(), seen.end(), row.code) != seen.end()) return;
    seen.push_back(row.code);
    sql += " WHEN '" + std::string(row.code) + "' THEN '" + std::string(row.name) + "'";
  };
  for (const auto& row : country::tld_country_table) add(row);
  for (const auto& row : country::service_stem_table) add(row);
  return sql + " ELSE country END";
}

// The remote name of a sighting: a usable domain, else the remote address.
const std::string& remote_name(const ConnectionRecord& r) {
  if (r.domain && !r.domain->empty() && !ip::is_ip_literal(*r.domain)) return *r.domain;
  return r.remote_ip;
}

}  // namespace

StorageResult<void> init_dns_schema(Storage& store) {
  return store.write([](Connection& c) { return c.execute_batch(kDnsSchema); });
}

StorageResult<std::optional<std::string>> get_cached_hostname(Storage& store, std::string_view address) {
  return store.read([&](const StoreRead& c) -> StorageResult<std::optional<std::string>> {
    auto stmt = c.prepare("SELECT hostname FROM reverse_dns_cache WHERE ip = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    return query_single_text(*stmt, address);
  });
}

CachedHostnames get_cached_hostnames(Storage& store, std::span<const std::string_view> addresses) {
  CachedHostnames out;
  if (addresses.empty()) return out;
  out.names.reserve(addresses.size());
  store.read([&](const StoreRead& c) {
    const auto fail = [&](const StorageError& e) { out.error = e; };
    // Only reads: the transaction ends by rolling back, which keeps all
    // that was read.
    auto tx = c.begin();
    if (!tx) return fail(tx.error());
    auto stmt = c.prepare("SELECT hostname FROM reverse_dns_cache WHERE ip = ?1");
    if (!stmt) return fail(stmt.error());
    for (const std::string_view address : addresses) {
      auto name = query_single_text(*stmt, address);
      if (!name) return fail(name.error());
      out.names.push_back(std::move(*name));
      if (auto reset = stmt->reset(); !reset) return fail(reset.error());
    }
  });
  return out;
}

StorageResult<void> put_cached_hostname(Storage& store, std::string_view address, std::string_view hostname) {
  const std::int64_t now = wall_clock_ms();
  return store.write([&](Connection& c) -> StorageResult<void> {
    auto r = c.execute(
        "INSERT INTO reverse_dns_cache (ip, hostname, updated_at) VALUES (?1, ?2, ?3) "
        "ON CONFLICT(ip) DO UPDATE SET hostname = excluded.hostname, updated_at = excluded.updated_at",
        address, hostname, now);
    if (!r) return std::unexpected(r.error());
    return {};
  });
}

namespace {

// The outbound records' sightings, one entry per pair in the order of its
// first sighting, and where each pair's id is.
struct Sightings {
  std::vector<PairSightings> pairs;
  std::unordered_map<std::string_view, std::size_t> index;  // views of the pairs' ids
};

Sightings fold_sightings(const std::vector<ConnectionRecord>& records) {
  static const std::optional<std::string> none;
  Sightings out;
  // Never reallocated, so the views of the ids stay valid.
  out.pairs.reserve(records.size());
  std::string id;
  for (const auto& r : records) {
    if (r.direction == Direction::inbound) continue;
    const std::string& name = remote_name(r);
    assign_dns_activity_key(id, r.process_name, name);
    auto at = out.index.find(id);
    if (at == out.index.end()) {
      out.pairs.push_back(PairSightings{id, &r, &r, &name, &none, &none, 0});
      at = out.index.emplace(out.pairs.back().id, out.pairs.size() - 1).first;
    }
    PairSightings& p = out.pairs[at->second];
    p.last = &r;
    if (r.country) p.country = &r.country;
    if (r.executable_path) p.executable_path = &r.executable_path;
    ++p.count;
  }
  return out;
}

}  // namespace

StorageResult<void> record_dns_activity(Storage& store, const std::vector<ConnectionRecord>& records) {
  // A pair seen through several connections in one pass is written once,
  // with the values its last sighting leaves and the count of them all; the
  // pairs are written in the order of their first sighting, so a new pair
  // gets the row id it would get from one write per sighting.
  Sightings sightings = fold_sightings(records);
  std::vector<PairSightings>& pairs = sightings.pairs;
  return store.with_pass([&](Connection& c, DeferredWrites& held, LiveSnapshot&) -> StorageResult<void> {
    // Reads before it writes: begun IMMEDIATE (see Transaction).
    auto tx = Transaction::begin_immediate(c);
    if (!tx) return std::unexpected(tx.error());
    // The pairs active before this pass; those it does not see go inactive
    // at the end. Clearing every flag first and setting it again would
    // rewrite every steady row twice; the result is the same. The same
    // read answers kSteadyActivity for the rows it can.
    std::vector<std::string> unseen;
    {
      auto active = c.prepare(kActiveActivity);
      if (!active) return std::unexpected(active.error());
      for (;;) {
        auto more = active->step();
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        auto id = active->get<std::string_view>(0);
        if (!id) return std::unexpected(id.error());
        const auto at = sightings.index.find(*id);
        if (at == sightings.index.end()) {
          unseen.emplace_back(*id);
          continue;
        }
        PairSightings& p = pairs[at->second];
        p.was_active = true;
        auto plain = active->get<bool>(4);
        if (!plain) return std::unexpected(plain.error());
        if (!*plain) continue;
        auto remote = active->get<std::string_view>(1);
        if (!remote) return std::unexpected(remote.error());
        auto country = active->get<std::optional<std::string_view>>(2);
        if (!country) return std::unexpected(country.error());
        auto path = active->get<std::optional<std::string_view>>(3);
        if (!path) return std::unexpected(path.error());
        p.compared = true;
        p.unchanged = *remote == p.last->remote_ip && (!*p.country || *country == **p.country) &&
                      (!*p.executable_path || *path == **p.executable_path);
      }
    }

    std::optional<Statement> steady;  // for the rows not compared in memory
    const auto is_unchanged = [&](const PairSightings& p) -> StorageResult<bool> {
      if (!p.was_active) return false;  // no row of this pass turns another one active
      if (p.compared) return p.unchanged;
      if (!steady) {
        auto prepared = c.prepare(kSteadyActivity);
        if (!prepared) return std::unexpected(prepared.error());
        steady = std::move(*prepared);
      }
      if (auto b = steady->bind_all(p.id, p.last->remote_ip, *p.country, *p.executable_path); !b) {
        return std::unexpected(b.error());
      }
      auto row = steady->step();
      if (!row) return std::unexpected(row.error());
      if (auto reset = steady->reset(); !reset) return std::unexpected(reset.error());
      return *row;
    };

    auto upsert = c.prepare(kUpsertActivity);
    if (!upsert) return std::unexpected(upsert.error());
    DeferredTouches touches;
    std::vector<std::string_view> written;
    for (const PairSightings& p : pairs) {
      // An active row that the sightings would not change but for its time
      // and count gets only those two, held back.
      auto unchanged = is_unchanged(p);
      if (!unchanged) return std::unexpected(unchanged.error());
      if (*unchanged) {
        touches.emplace(p.id, DeferredTouch{p.last->timestamp, p.count});
        continue;
      }
      // The time and count held for the row go first.
      if (const DeferredTouch* before = held.dns(p.id)) {
        if (auto r = apply_touch(c, "dns_activity", p.id, *before); !r) return r;
        written.push_back(p.id);
      }
      if (auto b = upsert->bind_all(p.id, p.first->process_name, *p.executable_path, *p.name, p.last->remote_ip,
                                    p.first->timestamp, p.last->timestamp, p.count, *p.country);
          !b) {
        return std::unexpected(b.error());
      }
      if (auto run = upsert->run(); !run) return std::unexpected(run.error());
      if (auto reset = upsert->reset(); !reset) return std::unexpected(reset.error());
    }
    for (const std::string& id : unseen) {
      if (auto r = c.execute("UPDATE dns_activity SET is_active = 0 WHERE id = ?1", id); !r) {
        return std::unexpected(r.error());
      }
    }
    if (auto r = tx->commit(); !r) return r;
    for (std::string_view id : written) held.forget_dns(id);
    held.add_dns(touches);
    return {};
  });
}

std::vector<DnsActivity> filter_dns_activity(std::vector<DnsActivity> rows, std::string_view query,
                                             const std::optional<std::string>& process_name, bool active_only,
                                             std::uint32_t limit) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < rows.size() && kept < limit; ++i) {
    const DnsActivity& row = rows[i];
    if (active_only && !row.is_active) continue;
    if (process_name && row.process_name != *process_name) continue;
    if (!query.empty() && text::unicode_lower(row.domain).find(query) == std::string::npos &&
        text::unicode_lower(row.process_name).find(query) == std::string::npos &&
        row.remote_ip.find(query) == std::string::npos) {
      continue;
    }
    if (kept != i) rows[kept] = std::move(rows[i]);
    ++kept;
  }
  rows.resize(kept);
  return rows;
}

StorageResult<std::vector<DnsActivity>> load_dns_activity(Storage& store, const DnsActivityFilter& filter,
                                                          std::uint32_t limit) {
  const std::uint64_t fetch = std::min<std::uint64_t>(4ull * limit, kMaxFetch);
  // Pairs of one time come in the order of their rows' ids (the time
  // index's order).
  auto rows = store.read([&](const StoreRead& c) -> StorageResult<std::vector<DnsActivity>> {
    const DeferredWrites& held = c.held();
    constexpr std::string_view kColumns =
        "SELECT id, process_name, executable_path, domain, remote_ip, first_seen, last_seen, hit_count, country, "
        "is_active, rowid FROM dns_activity";
    const TouchTable& touches = held.dns_touches();
    auto stmt = c.prepare(std::string(kColumns) + " ORDER BY last_seen DESC, rowid LIMIT ?1");
    if (!stmt) return std::unexpected(stmt.error());
    if (touches.empty()) {
      if (auto b = stmt->bind_all(static_cast<std::int64_t>(fetch)); !b) return std::unexpected(b.error());
      return read_rows<DnsActivity>(*stmt, read_dns_activity_row);
    }
    // The passes' held-back times and counts are merged into the rows read:
    // the pairs without a held touch in the file's order, as many as are
    // fetched, and every pair with one.
    auto others = c.others_wrote();
    if (!others) return std::unexpected(others.error());
    struct Placed {
      DnsActivity row;
      std::int64_t rowid;
    };
    const auto read = [](const Statement& s) -> StorageResult<Placed> {
      auto row = read_dns_activity_row(s);
      if (!row) return std::unexpected(row.error());
      auto rowid = s.get<std::int64_t>(10);
      if (!rowid) return std::unexpected(rowid.error());
      return Placed{std::move(*row), *rowid};
    };
    if (auto b = stmt->bind_all(std::int64_t{-1}); !b) return std::unexpected(b.error());
    auto plain = read_untouched_rows<Placed>(*stmt, touches, static_cast<std::int64_t>(fetch), read);
    if (!plain) return std::unexpected(plain.error());
    std::vector<Placed> touched;
    auto by_id = c.prepare(std::string(kColumns) + " WHERE id = ?1");
    if (!by_id) return std::unexpected(by_id.error());
    for (const TouchTable::Entry& entry : touches.entries()) {
      if (auto b = by_id->bind_all(entry.id); !b) return std::unexpected(b.error());
      auto found = by_id->step();
      if (!found) return std::unexpected(found.error());
      if (*found) {
        auto row = read(*by_id);
        if (!row) return std::unexpected(row.error());
        row->row.last_seen = DeferredWrites::last_seen_with(entry.touch, row->row.last_seen, *others);
        row->row.hit_count += static_cast<std::uint32_t>(entry.touch.hits);
        touched.push_back(std::move(*row));
      }
      if (auto r = by_id->reset(); !r) return std::unexpected(r.error());
    }
    const auto before = [](const Placed& a, const Placed& b) {
      return a.row.last_seen != b.row.last_seen ? a.row.last_seen > b.row.last_seen : a.rowid < b.rowid;
    };
    std::vector<Placed> merged =
        merge_rows(std::move(*plain), std::move(touched), before, static_cast<std::int64_t>(fetch));
    std::vector<DnsActivity> out;
    out.reserve(merged.size());
    for (Placed& p : merged) out.push_back(std::move(p.row));
    return out;
  });
  if (!rows) return std::unexpected(rows.error());
  const std::string query = text::unicode_lower(text::trim(filter.query.value_or("")));
  return filter_dns_activity(std::move(*rows), query, filter.process_name, filter.active_only, limit);
}

std::string country_code_for(std::string_view country) {
  if (text::iequals_ascii(country, "Local")) return "LO";
  auto code_in = [&](std::span<const country::CountryRow> table) -> std::optional<std::string> {
    for (const auto& row : table) {
      if (text::iequals_ascii(country, row.name)) return std::string(row.code);
    }
    return std::nullopt;
  };
  if (auto code = code_in(country::tld_country_table)) return *code;
  if (auto code = code_in(country::service_stem_table)) return *code;
  if (text::iequals_ascii(country, "United States")) return "US";
  return "\u2014";
}

StorageResult<std::vector<CountryStat>> load_dns_countries(Storage& store, std::int64_t limit) {
  static const std::string sql = "SELECT " + country_name_sql() +
                                 " AS c, COUNT(DISTINCT id) AS conn_count, COUNT(DISTINCT domain) AS domain_count "
                                 "FROM dns_activity WHERE country IS NOT NULL AND country NOT IN ('Local', 'LAN') "
                                 "GROUP BY c ORDER BY conn_count DESC LIMIT ?1";
  return store.read([&](const StoreRead& c) -> StorageResult<std::vector<CountryStat>> {
    auto stmt = c.prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(limit); !b) return std::unexpected(b.error());
    return read_rows<CountryStat>(*stmt, read_country_row);
  });
}

StorageResult<std::vector<ProcessDomains>> group_dns_by_process(Storage& store, const std::optional<std::string>& query,
                                                                std::uint32_t limit) {
  auto rows = load_dns_activity(store, DnsActivityFilter{query, std::nullopt, false}, limit);
  if (!rows) return std::unexpected(rows.error());
  std::vector<ProcessDomains> groups;
  for (auto& row : *rows) {
    auto group = std::find_if(groups.begin(), groups.end(),
                              [&](const ProcessDomains& g) { return g.process_name == row.process_name; });
    if (group == groups.end()) {
      groups.push_back(ProcessDomains{row.process_name, row.executable_path, {}, 0});
      group = groups.end() - 1;
    }
    // Saturates: a wrapped sum would send the busiest process to the end.
    const std::uint32_t room = std::numeric_limits<std::uint32_t>::max() - group->total_hits;
    group->total_hits =
        row.hit_count > room ? std::numeric_limits<std::uint32_t>::max() : group->total_hits + row.hit_count;
    group->domains.push_back(std::move(row));
  }
  std::stable_sort(groups.begin(), groups.end(),
                   [](const ProcessDomains& a, const ProcessDomains& b) { return a.total_hits > b.total_hits; });
  return groups;
}

}  // namespace pelvorn::storage
