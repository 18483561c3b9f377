// Pushing the stored policy to the system firewall on request, and bringing
// the elevated helper up for a background sync.

#include "commands/bodies.hpp"
#include "commands/firewall_sync.hpp"

namespace pelvorn::commands {

Answer sync_firewall_to_windows(CommandContext& ctx, const Args&) {
  return answer_after_sync(ctx, [](SyncOutcome result, const SyncCaller& caller) -> Answer {
    if (!result) return std::unexpected(std::move(result.error()));
    continue_sync_in_background(caller, true, *result);
    return to_json(*result);
  });
}

Answer ensure_firewall_helper(CommandContext& ctx, const Args&) {
  spawn_firewall_sync(ctx);
  return std::string("null");
}

}  // namespace pelvorn::commands
