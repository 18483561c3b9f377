#pragma once
// Changing the firewall policy as a whole (mode and profile) and the way out
// of lockdown. Each change is written, audited with its alert and pushed to
// the system firewall at once; no step is undone when a later one fails.

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "commands/machine_services.hpp"
#include "records/firewall.hpp"
#include "storage/storage.hpp"

namespace pelvorn::commands {

inline constexpr std::string_view kNotInLockdown = "Firewall is not in lockdown mode";

// From lockdown to allow-all, the profile kept as it is ("lockdown"
// included), audited as "lockdown_exited"; the sync is the caller's.
// Refused with kNotInLockdown, writing nothing, in any other mode. The
// pages' exit_lockdown and the tray's item both come here.
std::expected<void, std::string> leave_lockdown(storage::Storage& store, const FirewallServices& services);

// leave_lockdown on the calling thread, then the sync in its turn on the
// sync worker; done is told the outcome there (at once on a refusal).
void exit_firewall_lockdown(storage::StorageHandle store, std::shared_ptr<const FirewallServices> services,
                            std::function<void(std::expected<FirewallSyncResult, std::string>)> done);

}  // namespace pelvorn::commands
