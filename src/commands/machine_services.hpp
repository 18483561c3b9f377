#pragma once
// The process-wide services of the machine that some commands read: the
// system metrics, the network addresses and the signature checks. The
// program uses the machine's own; tests hand the handler their own, so no
// test reads the real network or verifies real files.

#include <functional>

#include "metrics/system_metrics.hpp"
#include "netinfo/network_info.hpp"
#include "signature/signature_service.hpp"

namespace pelvorn::commands {

struct MachineServices {
  std::function<metrics::SystemMetrics()> system_metrics;
  std::function<netinfo::NetworkInfo()> network_info;
  // Lives for the whole process (or, in tests, longer than the handler).
  signature::SignatureService* signatures = nullptr;

  // The process-wide metrics state, network-information cache and
  // signature service, the same ones the monitor and start-up use.
  static MachineServices system();
};

}  // namespace pelvorn::commands
