// Commands of the alert log: the list, the unread count of the sidebar and
// marking alerts read.

#include <type_traits>

#include "alerts/alert_raising.hpp"
#include "commands/bodies.hpp"

namespace pelvorn::commands {

namespace {

template <class T>
Answer alert_json(alerts::AlertResult<T> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  if constexpr (std::is_same_v<T, bool>) {
    return std::string(*result ? "true" : "false");
  } else if constexpr (std::is_integral_v<T>) {
    return std::to_string(*result);
  } else {
    return to_json(*result);
  }
}

}  // namespace

Answer list_security_alerts(CommandContext& ctx, const Args& args) {
  // The alert module brings the limit into 1..500.
  return alert_json(alerts::list_alerts(*ctx.db, args.unsigned_int("limit").value_or(100), args.text("category"),
                                        args.flag("unreadOnly").value_or(false)));
}

Answer mark_security_alert_read(CommandContext& ctx, const Args& args) {
  return alert_json(alerts::acknowledge_alert(*ctx.db, args.text("id").value_or("")));
}

Answer mark_all_security_alerts_read(CommandContext& ctx, const Args& args) {
  return alert_json(alerts::acknowledge_all_alerts(*ctx.db, args.text("category")));
}

Answer get_security_alert_unread_count(CommandContext& ctx, const Args&) {
  return alert_json(alerts::unread_alert_count(*ctx.db));
}

}  // namespace pelvorn::commands
