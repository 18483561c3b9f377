#include "commands/machine_services.hpp"

namespace pelvorn::commands {

MachineServices MachineServices::system() {
  return {
      .system_metrics = [] { return metrics::system_metrics_snapshot(); },
      .network_info = [] { return netinfo::current_network_info(); },
      .signatures = &signature::process_signature_service(),
  };
}

}  // namespace pelvorn::commands
