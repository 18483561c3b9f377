#pragma once
// The monitor's services in the running program: the system's connection
// tables, the enrichment, the system clock and the standard streams. The
// start-up monitor thread and the refresh command both run their passes
// with these.

#include "monitor/connection_monitor.hpp"

namespace pelvorn::monitor {

// Until the notification overlay exists, new alerts and asks are only
// stored; the pages find them by polling.
class StoredOnlyNotifier final : public MonitorNotifier {
 public:
  void notify_security_alert(storage::Storage&, const std::vector<SecurityAlert>&) override {}
  void notify_pending_asks(storage::Storage&, const std::vector<PendingAsk>&) override {}
};

MonitorServices live_monitor_services();

}  // namespace pelvorn::monitor
