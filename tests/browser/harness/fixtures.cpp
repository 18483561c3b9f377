#include "harness/fixtures.hpp"

#include <string>
#include <vector>

#include "records/alerts.hpp"
#include "storage/alerts.hpp"
#include "storage/demo.hpp"

namespace pelvorn::harness {

storage::StorageResult<void> fill_fixtures(storage::Storage& store, std::int64_t now_ms) {
  if (auto seeded = storage::seed_demo_connections(store, now_ms); !seeded) return std::unexpected(seeded.error());

  struct Row {
    const char* id;
    AlertCategory category;
    AlertSeverity severity;
    const char* title;
    bool read;
  };
  const Row rows[] = {
      {"fixture-1", AlertCategory::connection, AlertSeverity::critical, "New connection", false},
      {"fixture-2", AlertCategory::firewall, AlertSeverity::info, "Synced with Windows Firewall", false},
      {"fixture-3", AlertCategory::security, AlertSeverity::warning, "Unsigned program", false},
      {"fixture-4", AlertCategory::connection, AlertSeverity::info, "New connection", true},
  };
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
