#pragma once
// The sync engine's view of this machine: the system firewall, the running
// processes, the connection table and the file system.

#include "firewall/sync_engine.hpp"

namespace pelvorn::firewall {

class SystemSyncEnvironment {
 public:
  SystemSyncEnvironment();
  SystemSyncEnvironment(const SystemSyncEnvironment&) = delete;
  SystemSyncEnvironment& operator=(const SystemSyncEnvironment&) = delete;

  SyncEnvironment& get() { return env_; }

 private:
  platform::SystemFirewall firewall_;
  SyncEnvironment env_;
};

// One sync against this machine.
FirewallSyncResult sync_system_firewall(const FirewallSettings& settings, const std::vector<AppFirewallRule>& rules,
                                        bool apply);

}  // namespace pelvorn::firewall
