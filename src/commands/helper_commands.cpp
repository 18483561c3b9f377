// Installing and removing the elevated helper's service.

#include "commands/bodies.hpp"
#include "helper_client/helper_launch.hpp"

namespace pelvorn::commands {

namespace {
// Success carries no value, so it becomes the JSON text null; a failure keeps its own text.
Answer null_or_error(const std::expected<void, std::string>& r) {
  if (!r) return std::unexpected(r.error());
  return std::string("null");
}
}  // namespace

Answer install_firewall_service(CommandContext& ctx, const Args&) {
  // The launcher lives for this one call, while the launch services it is built from stay with the
  // firewall services.
  return null_or_error(helper_client::HelperLauncher(ctx.machine->firewall->launch).install_helper_service());
}

Answer uninstall_firewall_service(CommandContext& ctx, const Args&) {
  return null_or_error(helper_client::HelperLauncher(ctx.machine->firewall->launch).uninstall_helper_service());
}

}  // namespace pelvorn::commands
