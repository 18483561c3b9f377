#include "monitor/collector.hpp"

#include <algorithm>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_set>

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

class Collection {
 public:
  Collection(std::int64_t now, const process::ProcessTable& processes,
             const std::function<process::ProcessTable()>& snapshot_again)
      : now_(now), processes_(processes), snapshot_again_(snapshot_again) {}

  void add_tcp(AddressFamily family, std::span<const platform::TcpRow> rows) {
    for (const auto& row : rows) {
      Direction direction;
      std::string remote;
      std::uint16_t remote_port;
      if (row.state == platform::tcp_state::listen) {
        remote = unspecified_text(family);
        remote_port = 0;
        direction = Direction::inbound;
      } else if (row.state == platform::tcp_state::syn_sent || row.state == platform::tcp_state::established) {
        remote = address_text(row.remote);
        remote_port = row.remote_port;
        direction = (remote == unspecified_text(family) || remote_port == 0) ? Direction::inbound : Direction::outbound;
      } else {
        continue;
      }
      records_.push_back(connection_key(now_, row.pid, owner(row.pid), Protocol::TCP, direction, address_text(row.local), row.local_port,
                                        std::move(remote), remote_port));
    }
  }

  void add_udp(std::span<const platform::UdpRow> rows) {
    for (const auto& row : rows) {
      records_.push_back(connection_key(now_, row.pid, owner(row.pid), Protocol::UDP, Direction::outbound, address_text(row.local), row.local_port,
                                        "*", 0));
    }
  }

  void reserve(std::size_t n) { records_.reserve(records_.size() + n); }

  // Sorted (stable) and without repeated ids. The order is worked out on
  // indices, then applied in place, so no second array of records is made.
  std::vector<ConnectionRecord> finish() && {
    const std::size_t n = records_.size();
    std::vector<std::uint32_t> order(n);
    for (std::uint32_t i = 0; i < n; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
      const ConnectionRecord& a = records_[x];
      const ConnectionRecord& b = records_[y];
      if (const int c = a.process_name.compare(b.process_name); c != 0) return c < 0;
      return a.remote_port < b.remote_port;
    });
    // keep[j]: the record that goes to place j is the first with its id.
    // The views into the ids stay valid: nothing has moved yet.
    std::vector<bool> keep(n);
    {
      std::unordered_set<std::string_view> seen;
      seen.reserve(n);
      for (std::size_t j = 0; j < n; ++j) keep[j] = seen.insert(records_[order[j]].id).second;
    }
    // Place j takes the record at order[j], one cycle of the permutation at
    // a time.
    std::vector<bool> placed(n);
    for (std::size_t start = 0; start < n; ++start) {
      if (placed[start] || order[start] == start) continue;
      ConnectionRecord held = std::move(records_[start]);
      std::size_t j = start;
      while (order[j] != start) {
        records_[j] = std::move(records_[order[j]]);
        placed[j] = true;
        j = order[j];
      }
      records_[j] = std::move(held);
      placed[j] = true;
    }
    std::size_t out = 0;
    for (std::size_t j = 0; j < n; ++j) {
      if (!keep[j]) continue;
      if (out != j) records_[out] = std::move(records_[j]);
      ++out;
    }
    records_.resize(out);
    return std::move(records_);
  }

 private:
  // The pid's entry in the first table, else in the one taken after the
  // socket lists (at most one more per collection).
  process::ProcessEntry owner(std::uint32_t pid) {
    if (pid == 0 || processes_.contains(pid) || !snapshot_again_) return process::process_info_for_pid(processes_, pid);
    if (!later_) later_ = snapshot_again_();
    return process::process_info_for_pid(*later_, pid);
  }

  std::int64_t now_;
  const process::ProcessTable& processes_;
  const std::function<process::ProcessTable()>& snapshot_again_;
  std::optional<process::ProcessTable> later_;
  std::vector<ConnectionRecord> records_;
};

}  // namespace

std::string address_text(const platform::IpAddress& address) {
  if (address.family == AddressFamily::ipv6) return ipv6_text(address.bytes);
  std::string out;
  append_dotted(out, address.bytes.data());
  return out;
}

ConnectionRecord connection_key(std::int64_t timestamp, std::uint32_t pid, process::ProcessEntry owner,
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

CollectResult collect_live_connections(std::int64_t now, const process::ProcessTable& processes,
                                       platform::NetworkTables& tables,
                                       const std::function<process::ProcessTable()>& snapshot_again) {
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
  Collection collection(now, processes, snapshot_again);
  collection.reserve(tcp[0].size() + tcp[1].size() + udp[0].size() + udp[1].size());
  for (int i = 0; i < 2; ++i) collection.add_tcp(kFamilies[i], tcp[i]);
  for (int i = 0; i < 2; ++i) collection.add_udp(udp[i]);
  return std::move(collection).finish();
}

CollectResult collect_live_connections() {
  const std::int64_t now = process::now_ms();
  const process::ProcessTable processes = process::snapshot_processes();
  const auto tables = platform::open_network_tables();
  return collect_live_connections(now, processes, *tables, process::snapshot_processes);
}

}  // namespace pelvorn::monitor
