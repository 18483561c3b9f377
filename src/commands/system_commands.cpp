// Commands about the machine itself: its load and memory, and its local and
// public addresses.

#include "commands/bodies.hpp"

namespace pelvorn::commands {

// The handler already runs this one on the blocking pool.
Answer get_system_metrics(CommandContext& ctx, const Args&) { return to_json(ctx.machine->system_metrics()); }

// Runs as a task and hands the lookup to the blocking pool itself: a failed
// lookup answers the empty addresses instead of rejecting the invoke.
Answer get_network_addresses(CommandContext& ctx, const Args&) {
  auto info = ctx.runtime->run_blocking<netinfo::NetworkInfo>(ctx.machine->network_info);
  return to_json(info.value_or(netinfo::NetworkInfo{}));
}

}  // namespace pelvorn::commands
