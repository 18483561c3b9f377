#include "commands/machine_services.hpp"

namespace pelvorn::commands {

MachineServices MachineServices::system() {
  return {
      .system_metrics = [] { return metrics::system_metrics_snapshot(); },
      .network_info = [] { return netinfo::current_network_info(); },
      .signatures = &signature::process_signature_service(),
      .autostart = &autostart::system_autostart(),
      .widget_threads = widgets::WidgetThreads::system(),
  };
}

}  // namespace pelvorn::commands
