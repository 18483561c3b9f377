// The DNS and geography commands: the per-country counts of the world map,
// the process and domain pairs, and those pairs grouped per process.

#include "commands/bodies.hpp"
#include "storage/dns.hpp"

namespace pelvorn::commands {

Answer get_geo_summary(CommandContext& ctx, const Args& args) {
  const auto limit = clamp_limit(args.unsigned_int("limit"), 30, 1, 100);
  return json_or_error(storage::load_dns_countries(*ctx.db, static_cast<std::int64_t>(limit)));
}

Answer list_dns_activity(CommandContext& ctx, const Args& args) {
  const auto limit = clamp_limit(args.unsigned_int("limit"), 500, 1, 2000);
  const storage::DnsActivityFilter filter{args.text("query"), args.text("processName"),
                                          args.flag("activeOnly").value_or(false)};
  return json_or_error(storage::load_dns_activity(*ctx.db, filter, static_cast<std::uint32_t>(limit)));
}

Answer list_dns_by_process(CommandContext& ctx, const Args& args) {
  const auto limit = clamp_limit(args.unsigned_int("limit"), 200, 1, 1000);
  return json_or_error(storage::group_dns_by_process(*ctx.db, args.text("query"), static_cast<std::uint32_t>(limit)));
}

}  // namespace pelvorn::commands
