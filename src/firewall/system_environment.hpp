#pragma once
// The sync engine's view of this machine: the system firewall, the running
// processes, the connection table and the file system.

#include "firewall/sync_engine.hpp"

namespace pelvorn::firewall {

class SystemSyncEnvironment {
 public:
  SystemSyncEnvironment();
  // The same environment over another firewall (a stand-in of a test).
  explicit SystemSyncEnvironment(platform::SystemFirewall firewall);
  SystemSyncEnvironment(const SystemSyncEnvironment&) = delete;
  SystemSyncEnvironment& operator=(const SystemSyncEnvironment&) = delete;

  SyncEnvironment& get() { return env_; }
  platform::SystemFirewall& firewall() { return firewall_; }

 private:
  platform::SystemFirewall firewall_;
  SyncEnvironment env_;
};

// One sync with env over firewall, inside one batch of the firewall where it
// offers batches; a batch that cannot be stored turns the result into a dry
// run with the reason in its message. Where the firewall keeps written
// names (and env brings none of its own), the previous sync's are loaded
// for the engine and this sync's kept once its rules are stored.
FirewallSyncResult sync_with_firewall(platform::SystemFirewall& firewall, SyncEnvironment& env,
                                      const FirewallSettings& settings, const std::vector<AppFirewallRule>& rules,
                                      bool apply);

// One sync against this machine.
FirewallSyncResult sync_system_firewall(const FirewallSettings& settings, const std::vector<AppFirewallRule>& rules,
                                        bool apply);

}  // namespace pelvorn::firewall
