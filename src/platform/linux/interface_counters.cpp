#include "platform/interface_counters.hpp"

#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>

#include "core/text.hpp"
#include "platform/linux/netlink_dump.hpp"

namespace pelvorn::platform {

namespace {

constexpr std::uint64_t kArphrdLoopback = ARPHRD_LOOPBACK;
constexpr std::uint64_t kIffUp = IFF_UP;

// The one rule for both readers: loopback never counts; a link that is up
// counts; one whose driver reports no link state counts while it is
// administratively up; every other state does not.
bool carries_traffic(std::uint64_t type, bool oper_up, bool oper_unknown, std::uint64_t flags) {
  if (type == kArphrdLoopback) return false;
  return oper_up || (oper_unknown && (flags & kIffUp) != 0);
}

// A name can be given to a new interface once the old one is gone (a VPN's
// tun0 re-created, a USB adapter plugged in again); the index tells them
// apart, so the new one starts from a baseline of its own.
std::string interface_key(std::string_view name, std::uint64_t index) {
  return std::string(name) + "#" + std::to_string(index);
}

void sort_by_key(std::vector<InterfaceCounters>& rows) {
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
}

// --- /sys/class/net, the reader when the kernel refuses the link dump ---

std::optional<std::string> read_line(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  return std::string(text::trim(line));
}

std::optional<std::uint64_t> read_number(const std::filesystem::path& p, int base = 10) {
  const auto line = read_line(p);
  if (!line || line->empty()) return std::nullopt;
  std::size_t used = 0;
  try {
    const auto v = std::stoull(*line, &used, base);
    if (used != line->size() || (*line)[0] == '-') return std::nullopt;
    return v;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool counts_as_up(const std::filesystem::path& dir, std::uint64_t type) {
  const auto state = read_line(dir / "operstate");
  if (!state) return false;
  const bool unknown = *state == "unknown";
  const auto flags = unknown ? read_number(dir / "flags", 16) : std::optional<std::uint64_t>(0);
  return flags && carries_traffic(type, *state == "up", unknown, *flags);
}

// --- the kernel's link dump (RTM_GETLINK) ---

struct Attribute {
  const char* data = nullptr;
  std::size_t size = 0;
};

// The attributes of one link message that the counters need.
struct LinkAttributes {
  Attribute name;
  Attribute operstate;
  Attribute stats64;
};

LinkAttributes link_attributes(const char* data, std::size_t length) {
  LinkAttributes out;
  while (length >= sizeof(rtattr)) {
    rtattr head;
    std::memcpy(&head, data, sizeof head);
    if (head.rta_len < sizeof head || head.rta_len > length) break;
    const Attribute value{data + RTA_LENGTH(0), head.rta_len - RTA_LENGTH(0)};
    switch (head.rta_type) {
      case IFLA_IFNAME: out.name = value; break;
      case IFLA_OPERSTATE: out.operstate = value; break;
      case IFLA_STATS64: out.stats64 = value; break;
      default: break;
    }
    const std::size_t step = RTA_ALIGN(head.rta_len);
    if (step >= length) break;
    data += step;
    length -= step;
  }
  return out;
}

std::optional<InterfaceCounters> counters_of_link(const char* body, std::size_t length) {
  if (length < NLMSG_ALIGN(sizeof(ifinfomsg))) return std::nullopt;
  ifinfomsg link;
  std::memcpy(&link, body, sizeof link);
  const LinkAttributes a =
      link_attributes(body + NLMSG_ALIGN(sizeof link), length - NLMSG_ALIGN(sizeof link));
  // A link without a name or its 64-bit counters is skipped, as a sysfs
  // folder whose files cannot be read is.
  if (!a.name.data || a.stats64.size < sizeof(rtnl_link_stats64)) return std::nullopt;
  std::uint8_t operstate = IF_OPER_UNKNOWN;  // no state reported: as a driver without link detection
  if (a.operstate.size >= 1) operstate = static_cast<std::uint8_t>(a.operstate.data[0]);
  if (!carries_traffic(link.ifi_type, operstate == IF_OPER_UP, operstate == IF_OPER_UNKNOWN, link.ifi_flags)) {
    return std::nullopt;
  }
  rtnl_link_stats64 stats;
  std::memcpy(&stats, a.stats64.data, sizeof stats);
  const std::string_view name(a.name.data, strnlen(a.name.data, a.name.size));
  return InterfaceCounters{interface_key(name, static_cast<std::uint64_t>(link.ifi_index)), stats.rx_bytes,
                           stats.tx_bytes};
}

// Adds the counters of one link message to `out`.
void take_link(const nlmsghdr& m, std::vector<InterfaceCounters>& out) {
  if (m.nlmsg_type != RTM_NEWLINK) return;
  const auto body = static_cast<const char*>(NLMSG_DATA(&m));
  if (auto row = counters_of_link(body, m.nlmsg_len - NLMSG_LENGTH(0))) out.push_back(std::move(*row));
}

// One dump of every link of this network namespace, on a route socket
// kept for the program's run: the sampler reads the counters every few
// seconds, and opening and closing a socket each time costs more than the
// dump of a machine's few links.
std::expected<std::vector<InterfaceCounters>, std::string> dump_links() {
  auto request = linux_netlink::dump_request<ifinfomsg>(RTM_GETLINK);
  request.body.ifi_family = AF_UNSPEC;
  // Both live until the process ends; the socket serves one dump at a time.
  static auto* const mutex = new std::mutex;
  static auto* const socket = new linux_netlink::DumpSocket(NETLINK_ROUTE);
  std::vector<InterfaceCounters> out;
  std::lock_guard lock(*mutex);
  auto done = socket->dump("RTM_GETLINK", &request, sizeof request, [&](const nlmsghdr& m) { take_link(m, out); });
  if (!done) return std::unexpected(std::move(done.error()));
  sort_by_key(out);
  return out;
}

}  // namespace

std::expected<std::vector<InterfaceCounters>, std::string> read_interface_counters_at(
    const std::filesystem::path& class_net) {
  std::error_code ec;
  std::filesystem::directory_iterator it(class_net, ec);
  if (ec) return std::unexpected("cannot read " + class_net.string() + ": " + ec.message());
  std::vector<InterfaceCounters> out;
  for (const auto& entry : it) {
    const auto& dir = entry.path();
    const auto type = read_number(dir / "type");
    if (!type || !counts_as_up(dir, *type)) continue;
    const auto index = read_number(dir / "ifindex");
    const auto rx = read_number(dir / "statistics" / "rx_bytes");
    const auto tx = read_number(dir / "statistics" / "tx_bytes");
    if (!index || !rx || !tx) continue;
    out.push_back({interface_key(dir.filename().string(), *index), *rx, *tx});
  }
  sort_by_key(out);
  return out;
}

std::vector<InterfaceCounters> interface_counters_from_link_messages(std::span<const char> messages) {
  std::vector<InterfaceCounters> out;
  int error = 0;
  (void)linux_netlink::walk_batch(messages.data(), messages.size(), [&](const nlmsghdr& m) { take_link(m, out); },
                                  error);
  sort_by_key(out);
  return out;
}

std::expected<std::vector<InterfaceCounters>, std::string> read_interface_counters_from_kernel() {
  return dump_links();
}

std::expected<std::vector<InterfaceCounters>, std::string> read_interface_counters() {
  // One netlink exchange instead of six files per interface; the files
  // when the kernel's route family is closed to the program.
  if (auto rows = read_interface_counters_from_kernel()) return rows;
  return read_interface_counters_at("/sys/class/net");
}

}  // namespace pelvorn::platform
