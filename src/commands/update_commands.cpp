// Commands of the updater: the manifest check and the installer start.

#include "commands/bodies.hpp"
#include "update/updater.hpp"

namespace pelvorn::commands {

Answer check_for_update(CommandContext& ctx, const Args&) {
  UpdateCheckResult result = update::check_for_update(ctx.machine->updates, kAppVersion);
  // Only ever raised here; lowering it is the page's business.
  if (result.force_update) update_gate().store(true);
  return serialize_update_check(result);
}

Answer start_app_update(CommandContext& ctx, const Args& args) {
  const auto sha256 = args.text("sha256");
  auto started = update::start_app_update(ctx.machine->updates, kAppVersion, ctx.app, args.text("downloadUrl").value_or(""),
                                          sha256 ? std::optional<std::string_view>(*sha256) : std::nullopt);
  if (!started) return std::unexpected(started.error());
  return std::string("null");
}

}  // namespace pelvorn::commands
