/*
 * Turns a constant table of sample connections into records and stores them in an empty store. The
 * table keeps ages instead of times, so the records are built afresh around the moment the caller
 * passes in. Seeding runs in a fixed order: count the stored rows, write the snapshot, then write
 * the mark, and the first failure ends it with that error. No state is kept between calls; the row
 * count alone decides whether anything is written.
 */
#include "storage/demo.hpp"

#include <optional>
#include <string>

#include "core/wall_clock.hpp"
#include "storage/snapshot.hpp"

namespace pelvorn::storage {

namespace {

// The local end of rows c1 to c9 and, for the inbound row c10, the remote end.
constexpr const char* kLanAddress = "192.168.1.42";
constexpr const char* kBrowser = "firefox.exe";
constexpr const char* kBrowserPath = "C:\\Program Files\\Mozilla Firefox\\firefox.exe";
constexpr const char* kChat = "Discord.exe";
constexpr const char* kChatPath = "C:\\Users\\Demo\\AppData\\Local\\Discord\\app-1.0.9170\\Discord.exe";
constexpr const char* kUnknown = "unknown.exe";
constexpr const char* kUnknownPath = "C:\\Users\\Demo\\Downloads\\unknown.exe";
constexpr const char* kUnknownRemote = "185.220.101.47";

// Holds only numbers, enums and pointers to string literals, so the table can be constexpr. The
// rows are initialised by position: moving a member here means moving its value in each row.
struct DemoRow {
  const char* id;
  const char* process;
  const char* path;
  const char* local_ip;
  const char* remote_ip;
  std::uint16_t local_port;
  std::uint16_t remote_port;
  Protocol protocol;
  Direction direction;
  std::uint64_t sent;
  std::uint64_t received;
  const char* domain;  // nullptr: none
  const char* country;
  std::uint8_t score;
  std::int64_t age_ms;
  std::uint32_t pid;
};

// The ids must stay distinct. Rows with the same process also share its path and pid, such as c1,
// c2 and c8 with 18452.
constexpr DemoRow kRows[] = {
    {"c1", kBrowser, kBrowserPath, kLanAddress, "142.250.185.78", 52144, 443, Protocol::TCP, Direction::outbound,
     48200, 1240000, "www.google.com", "US", 5, 12000, 18452},
    {"c2", kBrowser, kBrowserPath, kLanAddress, "142.250.186.163", 52190, 443, Protocol::TCP, Direction::outbound,
     12400, 880000, "fonts.gstatic.com", "US", 6, 28000, 18452},
    {"c3", kChat, kChatPath, kLanAddress, "162.159.135.232", 49822, 443, Protocol::TCP, Direction::outbound, 220000,
     410000, "gateway.discord.gg", "US", 10, 45000, 9211},
    {"c4", "steam.exe", "C:\\Program Files (x86)\\Steam\\steam.exe", kLanAddress, "185.25.182.77", 27036, 443,
     Protocol::TCP, Direction::outbound, 8400, 52000000, "cache1-ams1.steamcontent.com", "NL", 8, 60000, 4410},
    {"c5", "Code.exe", "C:\\Users\\Demo\\AppData\\Local\\Programs\\Microsoft VS Code\\Code.exe", kLanAddress,
     "13.107.42.18", 55301, 443, Protocol::TCP, Direction::outbound, 95000, 310000, "marketplace.visualstudio.com",
     "US", 14, 90000, 15022},
    {"c6", "svchost.exe", "C:\\Windows\\System32\\svchost.exe", kLanAddress, "224.0.0.251", 5353, 5353,
     Protocol::UDP, Direction::outbound, 1200, 800, "desktop-demo.local", "LAN", 3, 110000, 1204},
    {"c7", kUnknown, kUnknownPath, kLanAddress, kUnknownRemote, 49152, 443, Protocol::TCP, Direction::outbound,
     18400000, 920000, nullptr, "NL", 87, 130000, 7731},
    {"c8", kBrowser, kBrowserPath, kLanAddress, "1.1.1.1", 52210, 53, Protocol::UDP, Direction::outbound, 120, 180,
     "one.one.one.one", "AU", 4, 150000, 18452},
    {"c9", kUnknown, kUnknownPath, kLanAddress, kUnknownRemote, 49188, 8443, Protocol::TCP, Direction::outbound,
     420000, 12000, nullptr, "NL", 91, 180000, 7731},
    {"c10", kChat, kChatPath, "0.0.0.0", kLanAddress, 6463, 6463, Protocol::TCP, Direction::inbound, 2400, 1800,
     "discord-rpc.localhost", "LAN", 18, 210000, 9211},
};

}  // namespace

std::vector<ConnectionRecord> demo_connections(std::int64_t now_ms) {
  std::vector<ConnectionRecord> records;
  records.reserve(std::size(kRows));
  for (const DemoRow& row : kRows) {
    ConnectionRecord r;
    r.id = row.id;
    // With now_ms at 1000000, row c1 of age 12000 gets 988000; a larger age gives an older record.
    r.timestamp = now_ms - row.age_ms;
    r.pid = row.pid;
    r.process_name = row.process;
    r.executable_path = row.path;
    r.local_ip = row.local_ip;
    r.local_port = row.local_port;
    r.remote_ip = row.remote_ip;
    r.remote_port = row.remote_port;
    r.protocol = row.protocol;
    r.direction = row.direction;
    r.bytes_sent = row.sent;
    r.bytes_received = row.received;
    // Rows c7 and c9 have no domain. Building a string from their null pointer would be undefined,
    // so the optional is left unset.
    if (row.domain) r.domain = row.domain;
    r.country = row.country;
    r.threat_score = row.score;
    records.push_back(std::move(r));
  }
  return records;
}

StorageResult<bool> seed_demo_connections(Storage& store, std::int64_t now_ms) {
  auto count = count_connection_rows(store);
  if (!count) return std::unexpected(count.error());
  // Existing rows are a success with the value false, which callers can tell apart from a failed
  // count.
  if (*count != 0) return false;
  // Stored before the mark, so a failed snapshot returns without "seeded" being written.
  if (auto r = replace_live_snapshot(store, demo_connections(now_ms)); !r) return std::unexpected(r.error());
  if (auto r = upsert_meta(store, "seeded", "1"); !r) return std::unexpected(r.error());
  return true;
}

// The clock is read once, so the records keep their exact distances from each other.
StorageResult<bool> seed_demo_connections(Storage& store) { return seed_demo_connections(store, wall_clock_ms()); }

}  // namespace pelvorn::storage
