#pragma once
// The process-wide services of the machine that some commands use: the
// system metrics, the network addresses, the signature checks, the
// autostart entry and the threads that move widget windows. The program
// uses the machine's own; tests hand the handler their own, so no test
// reads the real network, verifies real files, writes the user's autostart
// entry or waits for a widget thread.

#include <functional>

#include "autostart/autostart.hpp"
#include "metrics/system_metrics.hpp"
#include "netinfo/network_info.hpp"
#include "signature/signature_service.hpp"
#include "widgets/widget_windows.hpp"

namespace pelvorn::commands {

struct MachineServices {
  std::function<metrics::SystemMetrics()> system_metrics;
  std::function<netinfo::NetworkInfo()> network_info;
  // Lives for the whole process (or, in tests, longer than the handler).
  signature::SignatureService* signatures = nullptr;
  // Lives for the whole process (or, in tests, longer than the handler).
  autostart::Autostart* autostart = nullptr;
  widgets::WidgetThreads widget_threads;

  // The process-wide metrics state, network-information cache, signature
  // service and autostart entry, the same ones the monitor and start-up
  // use, and real widget threads.
  static MachineServices system();
};

}  // namespace pelvorn::commands
