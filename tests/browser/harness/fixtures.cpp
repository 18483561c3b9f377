/*
 * Fills a store with a fixed starting state in three steps: the live connections, the DNS activity
 * taken from those same connections, and then the alerts one by one. Every timestamp made here is
 * counted back from the caller's now_ms, so the rows look recent whenever the harness runs. The
 * first storage error ends the filling and goes back to the caller, and nothing here undoes the
 * steps already written.
 */
#include "harness/fixtures.hpp"

#include <string>
#include <vector>

#include "records/alerts.hpp"
#include "records/connection.hpp"
#include "storage/alerts.hpp"
#include "storage/demo.hpp"
#include "storage/dns.hpp"
#include "storage/snapshot.hpp"

namespace pelvorn::harness {

namespace {

// Rows a real machine shows beside the demonstration set: names longer than
// any column, every risk level, byte counts from bytes to gigabytes, named
// countries, so the tables, the DNS page and the world map have their
// realistic worst cases.
struct ExtraRow {
  const char* id;
  const char* process;
  const char* path;
  const char* remote_ip;
  std::uint16_t remote_port;
  Protocol protocol;
  const char* domain;
  const char* country;
  std::uint8_t score;
  std::uint64_t sent;
  std::uint64_t received;
  std::uint32_t pid;
};

// Values are matched to the ExtraRow fields by position, so a field added or moved in the struct
// means changing each row. The scores are 12, 27, 33, 45 and 66, and the byte counts run from 77
// to 1'288'490'188, which is about 1.2 GiB.
constexpr ExtraRow kExtraRows[] = {
    {"f1", "Microsoft.Photos.BackgroundMediaIndexerService.exe",
     "C:\\Program Files\\WindowsApps\\Microsoft.Windows.Photos_2024.11120.5010.0_x64__8wekyb3d8bbwe\\"
     "Microsoft.Photos.BackgroundMediaIndexerService.exe",
     "20.189.173.14", 443, Protocol::TCP, "photos-telemetry-westeurope.events.data.microsoft.com", "Germany", 45,
     2'400'000, 96'000'000, 30112},
    {"f2", "AdobeCollabSyncUpdaterHelperService.exe",
     "C:\\Program Files (x86)\\Adobe\\Acrobat DC\\Acrobat\\AdobeCollabSyncUpdaterHelperService.exe", "52.192.34.201",
     8443, Protocol::TCP, "collab-sync-updates-apne1.adobe.io", "Japan", 66, 12'000, 3'400, 22876},
    {"f3", "OneDriveStandaloneUpdater.exe",
     "C:\\Users\\Demo\\AppData\\Local\\Microsoft\\OneDrive\\OneDriveStandaloneUpdater.exe", "13.107.246.40", 443,
     Protocol::TCP, "oneclient.sfx.ms", "United States", 27, 640, 1'288'490'188, 11020},
    {"f4", "NVIDIAShareWebHelperBackgroundTaskHost.exe",
     "C:\\Program Files\\NVIDIA Corporation\\NVIDIA App\\CEF\\NVIDIAShareWebHelperBackgroundTaskHost.exe",
     "103.253.144.18", 49733, Protocol::UDP, "telemetry-gfe-sin.nvidia-gamestream-service.com", "Singapore", 33, 77,
     512, 8120},
    {"f5", "teams.exe", "C:\\Users\\Demo\\AppData\\Local\\Microsoft\\Teams\\current\\teams.exe", "52.113.194.132",
     3478, Protocol::UDP, "worldaz.relay.teams.microsoft.com", "Brazil", 12, 18'000'000, 21'000'000, 6644},
};

// The demonstration rows come first and the extra rows are appended after them, all built from the
// same now_ms.
std::vector<ConnectionRecord> fixture_connections(std::int64_t now_ms) {
  std::vector<ConnectionRecord> records = storage::demo_connections(now_ms);
  // Each extra row is seven seconds older than the one before: f1 is 5 s old, f2 12 s, and so on
  // to f5 at 33 s.
  std::int64_t age = 5'000;
  for (const ExtraRow& row : kExtraRows) {
    ConnectionRecord r;
    r.id = row.id;
    r.timestamp = now_ms - age;
    age += 7'000;
    r.pid = row.pid;
    r.process_name = row.process;
    r.executable_path = row.path;
    r.local_ip = "192.168.1.42";
    // Gives a repeatable local port between 50000 and 59999, which fits 16 bits: pid 30112 leaves
    // 112 and gives 50112, pid 22876 gives 52876.
    r.local_port = static_cast<std::uint16_t>(50'000 + row.pid % 10'000);
    r.remote_ip = row.remote_ip;
    r.remote_port = row.remote_port;
    r.protocol = row.protocol;
    r.direction = Direction::outbound;
    r.bytes_sent = row.sent;
    r.bytes_received = row.received;
    r.domain = row.domain;
    r.country = row.country;
    r.threat_score = row.score;
    records.push_back(std::move(r));
  }
  return records;
}

}  // namespace

storage::StorageResult<void> fill_fixtures(storage::Storage& store, std::int64_t now_ms) {
  const std::vector<ConnectionRecord> connections = fixture_connections(now_ms);
  if (auto stored = storage::replace_live_snapshot(store, connections); !stored) {
    return std::unexpected(stored.error());
  }
  if (auto seen = storage::record_dns_activity(store, connections); !seen) return std::unexpected(seen.error());

  struct Row {
    const char* id;
    AlertCategory category;
    AlertSeverity severity;
    const char* title;
    bool read;
  };
  // The rows with read set to false must number kFixtureUnreadAlerts in the header, so change both
  // together.
  const Row rows[] = {
      {"fixture-1", AlertCategory::connection, AlertSeverity::critical, "New connection", false},
      {"fixture-2", AlertCategory::firewall, AlertSeverity::info, "Synced with Windows Firewall", false},
      {"fixture-3", AlertCategory::security, AlertSeverity::warning, "Unsigned program", false},
      {"fixture-4", AlertCategory::connection, AlertSeverity::info, "New connection", true},
  };
  // The alerts run from 60 s old to 57 s old in steps of one second, so their order by time is
  // fixed and fixture-4 is the newest.
  std::int64_t at = now_ms - 60'000;
  for (const Row& r : rows) {
    SecurityAlert a;
    a.id = r.id;
    a.timestamp = at;
    a.category = r.category;
    a.severity = r.severity;
    a.title = r.title;
    a.detail = std::string(r.title) + " (fixture)";
    a.read = r.read;
    a.process_name = "fixture.exe";
    at += 1'000;
    if (auto stored = storage::insert_security_alert(store, a); !stored) return std::unexpected(stored.error());
  }
  return {};
}

}  // namespace pelvorn::harness
