#pragma once
// The one decision every firewall sync of `pelvorn` passes through: write
// the system firewall's rules in this process (when it has administrator
// rights), hand the policy to the elevated helper, or only report that
// elevation is needed. A route never fails: every outcome is a result.
//
// The profile state the firewall status shows is read by
// platform::firewall_profile_enabled.

#include <functional>
#include <vector>

#include "helper_client/pipe_client.hpp"
#include "records/firewall.hpp"

namespace pelvorn::helper_client {

using SyncEngineCall =
    std::function<FirewallSyncResult(const FirewallSettings&, const std::vector<AppFirewallRule>&, bool apply)>;

struct EnforcementServices {
  PipeClient client;
  std::function<bool()> is_elevated;
  // The sync engine in this process.
  SyncEngineCall engine;
};

// The machine's: the real pipe, elevation test and sync engine.
EnforcementServices system_enforcement_services();

// Elevated: the engine here, with apply on (synced, or dryRun when no written
// rule could be verified). Otherwise the helper's result, whatever its
// state; when the helper cannot be reached or refuses, the engine with apply
// off (pendingElevation, nothing touched). The helper's error is dropped.
FirewallSyncResult apply_firewall_policy(const EnforcementServices& services, const FirewallSettings& settings,
                                         const std::vector<AppFirewallRule>& rules);

}  // namespace pelvorn::helper_client
