#include "monitor/collector.hpp"

#include <algorithm>
#include <span>
#include <string_view>
#include <unordered_map>

#include "core/wall_clock.hpp"

namespace pelvorn::monitor {

namespace {

using platform::AddressFamily;

std::string_view unspecified_text(AddressFamily family) { return family == AddressFamily::ipv4 ? "0.0.0.0" : "::"; }

void append_decimal(std::string& out, unsigned v) {
  char buf[10];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0) out.push_back(buf[--n]);
}

void append_dotted(std::string& out, const std::uint8_t* b) {
  for (int i = 0; i < 4; ++i) {
    if (i) out.push_back('.');
    append_decimal(out, b[i]);
  }
}

void append_hex_group(std::string& out, unsigned v) {
  static constexpr char digits[] = "0123456789abcdef";
  bool started = false;
  for (int shift = 12; shift >= 0; shift -= 4) {
    const unsigned d = (v >> shift) & 0xF;
    if (d != 0 || started || shift == 0) {
      out.push_back(digits[d]);
      started = true;
    }
  }
}

std::string ipv6_text(const std::array<std::uint8_t, 16>& b) {
  unsigned groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = static_cast<unsigned>(b[2 * i] << 8 | b[2 * i + 1]);
  std::string out;
  if (std::all_of(groups, groups + 5, [](unsigned g) { return g == 0; }) && groups[5] == 0xFFFF) {
    out = "::ffff:";
    append_dotted(out, b.data() + 12);
    return out;
  }
  // The first longest run of at least two zero groups.
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += "::";
      i += best_len - 1;
      continue;
    }
    if (i > 0 && !out.ends_with(':')) out.push_back(':');
    append_hex_group(out, groups[i]);
  }
  return out;
}

// The ids of the records kept so far, for telling a repeated one: an open
// table of record indices keyed by the ids' hashes, sized once for every
// record (at most half full), so a lookup costs one hash and rarely a
// comparison, and nothing is allocated per record. A slot is 8 bytes; the
// table of 50,000 records is larger than a core's cache, so its slots are
// asked for from memory some records ahead of their turn.
class IdSet {
 public:
  IdSet(const std::vector<ConnectionRecord>& records, std::size_t most) : records_(records) {
    std::size_t size = 16;
    while (size < 2 * most) size *= 2;
    slots_.assign(size, Slot{});
    mask_ = size - 1;
  }

  static std::uint64_t hash(const std::string& id) { return std::hash<std::string_view>{}(id); }

  // Records records_[index]'s id, whose hash is `hash`; false when a kept
  // record has it already.
  bool insert(std::uint32_t index, std::uint64_t hash) {
    const std::string& id = records_[index].id;
    const auto tag = static_cast<std::uint32_t>(hash >> 32);
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
      Slot& slot = slots_[i];
      if (slot.index == kEmpty) {
        slot = {tag, index};
        return true;
      }
      if (slot.tag == tag && records_[slot.index].id == id) return false;
    }
  }

 private:
  static constexpr std::uint32_t kEmpty = ~std::uint32_t{0};
  struct Slot {
    std::uint32_t tag = 0;  // the hash's upper half; its lower bits chose the slot
    std::uint32_t index = kEmpty;
  };
  const std::vector<ConnectionRecord>& records_;
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
};

// Drops every record whose id an earlier record has.
void drop_repeated_ids(std::vector<ConnectionRecord>& records) {
  std::vector<std::uint64_t> hashes;
  hashes.reserve(records.size());
  for (const ConnectionRecord& r : records) hashes.push_back(IdSet::hash(r.id));
  IdSet ids(records, records.size());
  std::vector<bool> repeated;
  for (std::uint32_t i = 0; i < records.size(); ++i) {
    if (!ids.insert(i, hashes[i])) {
      repeated.resize(records.size());
      repeated[i] = true;
    }
  }
  if (repeated.empty()) return;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!repeated[i]) {
      if (kept != i) records[kept] = std::move(records[i]);
      ++kept;
    }
  }
  records.resize(kept);
}

// The records of one collection. Rows are first listed with their owners
// and ordered by owner name and remote port (stably, on small keys); the
// records are then made in that order straight into their places, and
// those whose id came before are dropped; only the records after a dropped
// one move, and only when one was dropped.
class Collection {
 public:
  explicit Collection(std::int64_t now) : now_(now) {}

  void add_tcp(AddressFamily family, std::span<const platform::TcpRow> rows) {
    for (const auto& row : rows) {
      std::uint16_t remote_port;
      if (row.state == platform::tcp_state::listen) {
        remote_port = 0;
      } else if (row.state == platform::tcp_state::syn_sent || row.state == platform::tcp_state::established) {
        remote_port = row.remote_port;
      } else {
        continue;
      }
      rows_.push_back({&row, nullptr, family, owner(row.pid), remote_port});
    }
  }

  void add_udp(std::span<const platform::UdpRow> rows) {
    for (const auto& row : rows) rows_.push_back({nullptr, &row, row.local.family, owner(row.pid), 0});
  }

  void reserve(std::size_t n) { rows_.reserve(rows_.size() + n); }

  // Names every owner from one lookup of their ids.
  void name_owners(const ProcessLookup& lookup) {
    std::vector<std::uint32_t> pids;
    pids.reserve(owners_.size());
    for (const Owner& o : owners_) {
      if (o.pid != 0) pids.push_back(o.pid);
    }
    process::ProcessTable table;
    if (!pids.empty() && lookup) table = lookup(pids);
    for (Owner& o : owners_) o.entry = process::process_info_for_pid(table, o.pid);
  }

  // Sorted (stable) and without repeated ids.
  std::vector<ConnectionRecord> finish() && {
    const std::vector<std::uint32_t> rank = name_ranks();
    std::vector<Key> keys(rows_.size());
    for (std::uint32_t i = 0; i < rows_.size(); ++i) {
      keys[i] = {std::uint64_t{rank[rows_[i].owner]} << 16 | rows_[i].remote_port, i};
    }
    std::sort(keys.begin(), keys.end());
    std::vector<ConnectionRecord> records;
    records.reserve(rows_.size());
    for (const Key& key : keys) records.push_back(make_record(rows_[key.row]));
    drop_repeated_ids(records);
    return records;
  }

 private:
  struct Row {
    const platform::TcpRow* tcp;  // one of the two is set
    const platform::UdpRow* udp;
    AddressFamily family;
    std::uint32_t owner;  // index in owners_
    std::uint16_t remote_port;
  };
  // (owner name's rank, remote port), then the row's place: the order of a
  // stable sort by name and port.
  struct Key {
    std::uint64_t name_port;
    std::uint32_t row;
    bool operator<(const Key& other) const {
      return name_port != other.name_port ? name_port < other.name_port : row < other.row;
    }
  };

  ConnectionRecord make_record(const Row& r) const {
    process::ProcessEntry entry = owners_[r.owner].entry;
    if (r.udp) {
      const auto& row = *r.udp;
      return connection_record(now_, row.pid, std::move(entry), Protocol::UDP, Direction::outbound,
                               address_text(row.local), row.local_port, "*", 0);
    }
    const auto& row = *r.tcp;
    Direction direction;
    std::string remote;
    if (row.state == platform::tcp_state::listen) {
      remote = unspecified_text(r.family);
      direction = Direction::inbound;
    } else {
      remote = address_text(row.remote);
      direction = (remote == unspecified_text(r.family) || r.remote_port == 0) ? Direction::inbound : Direction::outbound;
    }
    return connection_record(now_, row.pid, std::move(entry), Protocol::TCP, direction, address_text(row.local),
                             row.local_port, std::move(remote), r.remote_port);
  }

  // Rank of each owner's name among the owners' names (byte-wise; equal
  // names share a rank).
  std::vector<std::uint32_t> name_ranks() const {
    std::vector<std::uint32_t> by_name(owners_.size());
    for (std::uint32_t i = 0; i < by_name.size(); ++i) by_name[i] = i;
    std::sort(by_name.begin(), by_name.end(),
              [&](std::uint32_t a, std::uint32_t b) { return owners_[a].entry.name < owners_[b].entry.name; });
    std::vector<std::uint32_t> rank(owners_.size());
    std::uint32_t r = 0;
    for (std::size_t i = 0; i < by_name.size(); ++i) {
      if (i > 0 && owners_[by_name[i]].entry.name != owners_[by_name[i - 1]].entry.name) ++r;
      rank[by_name[i]] = r;
    }
    return rank;
  }

  // The index in owners_ of pid's entry, added unnamed on first sight.
  std::uint32_t owner(std::uint32_t pid) {
    if (!owners_.empty() && owners_[last_].pid == pid) return last_;
    auto [it, added] = owner_of_pid_.try_emplace(pid, static_cast<std::uint32_t>(owners_.size()));
    if (added) owners_.push_back({pid, {}});
    return last_ = it->second;
  }

  struct Owner {
    std::uint32_t pid;
    process::ProcessEntry entry;
  };

  std::int64_t now_;
  std::vector<Row> rows_;
  std::vector<Owner> owners_;
  std::unordered_map<std::uint32_t, std::uint32_t> owner_of_pid_;
  std::uint32_t last_ = 0;
};

}  // namespace

std::string address_text(const platform::IpAddress& address) {
  if (address.family == AddressFamily::ipv6) return ipv6_text(address.bytes);
  std::string out;
  append_dotted(out, address.bytes.data());
  return out;
}

ConnectionRecord connection_record(std::int64_t timestamp, std::uint32_t pid, process::ProcessEntry owner,
                                   Protocol protocol, Direction direction, std::string local_ip,
                                   std::uint16_t local_port, std::string remote_ip, std::uint16_t remote_port) {
  ConnectionRecord r;
  r.id.reserve(16 + local_ip.size() + remote_ip.size() + 16);
  r.id += to_text(protocol);
  r.id += '-';
  r.id += local_ip;
  r.id += ':';
  append_decimal(r.id, local_port);
  r.id += '-';
  r.id += remote_ip;
  r.id += ':';
  append_decimal(r.id, remote_port);
  r.id += '-';
  append_decimal(r.id, pid);
  r.timestamp = timestamp;
  r.pid = pid;
  r.process_name = std::move(owner.name);
  r.executable_path = std::move(owner.path);
  r.local_ip = std::move(local_ip);
  r.local_port = local_port;
  r.remote_ip = std::move(remote_ip);
  r.remote_port = remote_port;
  r.protocol = protocol;
  r.direction = direction;
  return r;
}

CollectResult collect_live_connections(std::int64_t now, platform::NetworkTables& tables,
                                       const ProcessLookup& owners) {
  // Every table is read and decoded before the first record is made, so
  // the records are laid out once at their full count: growing the array
  // table by table would move every record made so far (and fault in a
  // new array) whenever a later table adds a row.
  std::vector<platform::TcpRow> tcp[2];
  std::vector<platform::UdpRow> udp[2];
  constexpr AddressFamily kFamilies[] = {AddressFamily::ipv4, AddressFamily::ipv6};
  for (int i = 0; i < 2; ++i) {
    auto table = tables.read_tcp_table(kFamilies[i]);
    if (!table) return std::unexpected(std::move(table.error()));
    tcp[i] = platform::decode_tcp_rows(kFamilies[i], *table);
  }
  for (int i = 0; i < 2; ++i) {
    auto table = tables.read_udp_table(kFamilies[i]);
    if (!table) return std::unexpected(std::move(table.error()));
    udp[i] = platform::decode_udp_rows(kFamilies[i], *table);
  }
  Collection collection(now);
  collection.reserve(tcp[0].size() + tcp[1].size() + udp[0].size() + udp[1].size());
  for (int i = 0; i < 2; ++i) collection.add_tcp(kFamilies[i], tcp[i]);
  for (int i = 0; i < 2; ++i) collection.add_udp(udp[i]);
  collection.name_owners(owners);
  return std::move(collection).finish();
}

CollectResult collect_live_connections() {
  const std::int64_t now = wall_clock_ms();
  const auto tables = platform::open_network_tables();
  return collect_live_connections(now, *tables, [](std::span<const std::uint32_t> pids) {
    return process::snapshot_processes(pids);
  });
}

}  // namespace pelvorn::monitor
