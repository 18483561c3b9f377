// Ask-to-connect prompts: the list of open asks and the user's answer,
// which becomes the application's rule for both directions.

#include "commands/app_rule_update.hpp"
#include "commands/bodies.hpp"
#include "commands/firewall_sync.hpp"
#include "core/visible_text.hpp"
#include "storage/firewall.hpp"

namespace pelvorn::commands {

namespace {
// An answer is looked for among this many of the newest open asks.
constexpr std::int64_t kAnswerableAsks = 100;
}  // namespace

Answer list_pending_firewall_asks(CommandContext& ctx, const Args& args) {
  const auto limit = clamp_limit(args.unsigned_int("limit"), 20, 1, 100);
  return json_or_error(storage::load_pending_asks(*ctx.db, static_cast<std::int64_t>(limit)));
}

Answer respond_firewall_ask(CommandContext& ctx, const Args& args) {
  const std::string id = args.text("id").value_or("");
  auto open = storage::load_pending_asks(*ctx.db, kAnswerableAsks);
  if (!open) return storage_error_text(open.error());
  const PendingAsk* ask = nullptr;
  for (const PendingAsk& candidate : *open) {
    if (candidate.id == id) {
      ask = &candidate;
      break;
    }
  }
  if (!ask) return std::unexpected("pending ask not found: " + text::visible(id));

  const std::string_view action = args.flag("allow").value_or(false) ? "allow" : "block";
  std::optional<std::string_view> path;
  if (ask->executable_path) path = *ask->executable_path;
  auto update = update_app_rule(ctx, ask->process_name, path, action, action);
  if (!update) return std::unexpected(std::move(update.error()));
  if (auto resolved = storage::resolve_pending_ask(*ctx.db, id); !resolved) return storage_error_text(resolved.error());

  const bool allow_elevation = args.flag("elevateIfNeeded").value_or(true);
  return answer_after_sync(ctx, [allow_elevation](SyncOutcome sync, const SyncCaller& caller) -> Answer {
    if (!sync) return std::unexpected(std::move(sync.error()));
    // The rule is written whatever the sync reached; what decides the
    // background start is whether any enforcement route is there at all:
    // the helper did not answer the sync's own exchange, and this process
    // is not elevated.
    const FirewallServices& firewall = *caller.firewall;
    if (allow_elevation && !firewall.helper_watch->reading().helper_available && !firewall.enforcement.is_elevated()) {
      spawn_firewall_sync(caller);
    }
    return std::string("null");
  });
}

}  // namespace pelvorn::commands
