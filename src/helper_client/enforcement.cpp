/*
 * Chooses between the sync engine in this process and the helper behind the pipe. Both give a
 * FirewallSyncResult, so the caller handles one kind of answer.
 */
#include "helper_client/enforcement.hpp"

#include "firewall/system_environment.hpp"
#include "platform/elevation.hpp"

namespace pelvorn::helper_client {

EnforcementServices system_enforcement_services() {
  return {PipeClient(), platform::is_elevated, firewall::sync_system_firewall};
}

FirewallSyncResult apply_firewall_policy(const EnforcementServices& services, const FirewallSettings& settings,
                                         const std::vector<AppFirewallRule>& rules) {
  if (services.is_elevated()) return services.engine(settings, rules, true);
  if (auto synced = services.client.sync(settings, rules)) return *synced;
  // With apply off, sync_with_firewall opens no batch and loads no kept names.
  return services.engine(settings, rules, false);
}

}  // namespace pelvorn::helper_client
