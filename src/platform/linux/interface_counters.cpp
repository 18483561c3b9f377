#include "platform/interface_counters.hpp"

#include <algorithm>
#include <fstream>
#include <optional>
#include <system_error>

#include "core/text.hpp"

namespace pelvorn::platform {

namespace {

constexpr std::uint64_t kArphrdLoopback = 772;
constexpr std::uint64_t kIffUp = 0x1;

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

bool counts_as_up(const std::filesystem::path& dir) {
  const auto state = read_line(dir / "operstate");
  if (!state) return false;
  if (*state == "up") return true;
  if (*state != "unknown") return false;
  const auto flags = read_number(dir / "flags", 16);
  return flags && (*flags & kIffUp) != 0;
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
    if (!type || *type == kArphrdLoopback || !counts_as_up(dir)) continue;
    const auto index = read_number(dir / "ifindex");
    const auto rx = read_number(dir / "statistics" / "rx_bytes");
    const auto tx = read_number(dir / "statistics" / "tx_bytes");
    if (!index || !rx || !tx) continue;
    // A name can be given to a new interface once the old one is gone (a
    // VPN's tun0 re-created, a USB adapter plugged in again); the index
    // tells them apart, so the new one starts from a baseline of its own.
    out.push_back({dir.filename().string() + "#" + std::to_string(*index), *rx, *tx});
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  return out;
}

std::expected<std::vector<InterfaceCounters>, std::string> read_interface_counters() {
  return read_interface_counters_at("/sys/class/net");
}

}  // namespace pelvorn::platform
