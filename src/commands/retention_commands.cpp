// Commands of the retention periods of the history and the traffic samples,
// and the clean-up that applies them.

#include "commands/bodies.hpp"
#include "storage/retention.hpp"

namespace pelvorn::commands {

Answer get_retention_settings(CommandContext& ctx, const Args&) {
  return json_or_error(storage::load_retention_settings(*ctx.db));
}

Answer set_retention_settings(CommandContext& ctx, const Args& args) {
  RetentionSettings wanted;
  wanted.history_retention_days = static_cast<std::uint32_t>(args.unsigned_int("historyRetentionDays").value_or(0));
  wanted.traffic_retention_days = static_cast<std::uint32_t>(args.unsigned_int("trafficRetentionDays").value_or(0));
  auto stored = storage::save_retention_settings(*ctx.db, wanted);
  if (!stored) return storage_error_text(stored.error());
  // The new periods apply at once; a failed clean-up is left to the next one.
  (void)storage::apply_retention(*ctx.db);
  return to_json(*stored);
}

Answer run_retention_cleanup(CommandContext& ctx, const Args&) {
  return json_or_error(storage::apply_retention(*ctx.db));
}

}  // namespace pelvorn::commands
