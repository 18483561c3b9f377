// The traffic commands: the current rates and session totals, and the
// sample series for the charts, averaged down to a bounded number of points.

#include "commands/bodies.hpp"
#include "core/wall_clock.hpp"
#include "storage/traffic.hpp"
#include "traffic/traffic_summary.hpp"

namespace pelvorn::commands {

Answer get_traffic_summary(CommandContext& ctx, const Args&) {
  return json_or_error(traffic::summarize_traffic(*ctx.db, *ctx.sampler, wall_clock_ms()));
}

Answer list_traffic_samples(CommandContext& ctx, const Args& args) {
  const auto points = clamp_limit(args.unsigned_int("maxPoints"), 300, 10, 2000);
  return json_or_error(storage::load_traffic_samples_since(*ctx.db, args.signed_int("sinceMs").value_or(0), points));
}

}  // namespace pelvorn::commands
