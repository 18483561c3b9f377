#pragma once
// The monitor's services in the running program: the system's connection
// tables, the enrichment, the system clock and the standard streams. The
// start-up monitor thread and the refresh command both run their passes
// with these.

#include <memory>

#include "monitor/connection_monitor.hpp"

namespace pelvorn::monitor {

// New alerts and asks go to the notifier (the program's notification gate).
MonitorServices live_monitor_services(std::shared_ptr<MonitorNotifier> notifier);

}  // namespace pelvorn::monitor
