// Commands of the toasts: the user's notification setting, the overlay's
// size as the toast view reports it, and opening the record behind a toast.

#include "autostart/autostart.hpp"
#include "commands/bodies.hpp"
#include "notify/controls.hpp"
#include "notify/gate.hpp"
#include "notify/overlay.hpp"
#include "widgets/widget_windows.hpp"

namespace pelvorn::commands {

namespace {
std::string flag_json(bool on) { return on ? "true" : "false"; }
}  // namespace

Answer get_notifications_enabled(CommandContext& ctx, const Args&) {
  return flag_json(notify::notifications_enabled(*ctx.db));
}

// A request without the flag counts as false and so turns notifications off. The answer is the
// value the setter returned, not the one asked for.
Answer set_notifications_enabled(CommandContext& ctx, const Args& args) {
  auto set = notify::set_notifications_enabled(ctx.app, *ctx.db, args.flag("enabled").value_or(false),
                                               [autostart = ctx.machine->autostart](storage::Storage& store) {
                                                 (void)autostart->reconcile_autostart(store);
                                               });
  if (!set) return std::unexpected(std::move(set.error()));
  return flag_json(*set);
}

// With no count given, 0 is passed on; a missing height stays empty, leaving that case to the
// overlay.
Answer sync_notification_overlay(CommandContext& ctx, const Args& args) {
  const auto count = static_cast<std::uint32_t>(args.unsigned_int("count").value_or(0));
  if (auto shown = notify::show_notification_overlay(*ctx.app, count, args.number("height")); !shown) {
    return std::unexpected(std::move(shown.error()));
  }
  return std::string("null");
}

// Fields the request leaves out stay empty in the detail, so a toast backed only by an alert sends
// just alertId. The answer is null whatever the opening leads to.
Answer open_notification_detail(CommandContext& ctx, const Args& args) {
  NotificationDetail detail;
  detail.alert_id = args.text("alertId");
  detail.ask_id = args.text("askId");
  detail.connection_id = args.text("connectionId");
  detail.process_name = args.text("processName");
  detail.remote_ip = args.text("remoteIp");
  if (auto port = args.unsigned_int("remotePort")) detail.remote_port = static_cast<std::uint16_t>(*port);
  detail.domain = args.text("domain");
  notify::open_notification_detail(*ctx.app, detail, widgets::resync_widget_windows);
  return std::string("null");
}

}  // namespace pelvorn::commands
