// Whether the program starts with the user's session, and changing that.

#include "autostart/autostart.hpp"
#include "commands/bodies.hpp"

namespace pelvorn::commands {

namespace {
Answer flag_answer(const std::expected<bool, std::string>& r) {
  if (!r) return std::unexpected(r.error());
  return std::string(*r ? "true" : "false");
}
}  // namespace

Answer get_autostart_enabled(CommandContext& ctx, const Args&) {
  return flag_answer(ctx.machine->autostart->get_enabled(*ctx.db));
}

Answer set_autostart_enabled(CommandContext& ctx, const Args& args) {
  return flag_answer(ctx.machine->autostart->set_enabled(*ctx.db, args.flag("enabled").value_or(false)));
}

}  // namespace pelvorn::commands
