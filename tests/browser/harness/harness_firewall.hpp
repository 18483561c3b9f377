#pragma once
// The firewall services of the browser harness: nothing it does reaches the
// machine's firewall state. Syncs write a rule table of their own under the
// harness's temporary folder (the Linux stand-in), the connection reset
// does nothing, the helper pipe lives in that folder too, and no helper is
// ever started or stopped: there is no service to install (even as root,
// beside a real helper), and a running helper is never killed.

#include <filesystem>
#include <memory>

#include "commands/machine_services.hpp"

namespace pelvorn::harness {

std::shared_ptr<const commands::FirewallServices> harness_firewall_services(const std::filesystem::path& folder);

}  // namespace pelvorn::harness
