// The Firewall page's two read-only lists: the custom per-application rules
// and the firewall audit log.

#include "commands/bodies.hpp"
#include "storage/firewall.hpp"

namespace pelvorn::commands {

// The largest rule list is also the most rules a sync sends, so every listed
// rule is an enforced one.
Answer list_firewall_rules(CommandContext& ctx, const Args& args) {
  const auto limit = clamp_limit(args.unsigned_int("limit"), 100, 1, 500);
  return json_or_error(storage::load_firewall_rules(*ctx.db, static_cast<std::int64_t>(limit)));
}

Answer list_firewall_audit(CommandContext& ctx, const Args& args) {
  const auto limit = clamp_limit(args.unsigned_int("limit"), 50, 1, 200);
  return json_or_error(storage::load_firewall_audit(*ctx.db, static_cast<std::int64_t>(limit)));
}

}  // namespace pelvorn::commands
