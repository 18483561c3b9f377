// pelvorn-helper: the elevated helper that serves the firewall policy on the
// helper pipe, in a console or as a service.

#include <string>
#include <vector>

#include "firewall/system_environment.hpp"
#include "helper/modes.hpp"
#include "platform/program_arguments.hpp"

int main(int argc, char** argv) {
  const auto args = pelvorn::platform::program_arguments(argc, argv);
  // Every sync request rewrites the system firewall from the policy it carries.
  auto engine = [](const pelvorn::FirewallSettings& settings, const std::vector<pelvorn::AppFirewallRule>& rules)
      -> std::expected<pelvorn::FirewallSyncResult, std::string> {
    return pelvorn::firewall::sync_system_firewall(settings, rules, true);
  };
  return pelvorn::helper::helper_main(args, pelvorn::helper::program_modes(engine), pelvorn::ipc::print_error_line);
}
