/*
 * Gives the command table one signature to point at: a body takes the context and the decoded
 * arguments and returns an Answer. Before the call, run_command puts the state that the command's
 * table row names into the context and decodes the JSON against that row's arguments; if either
 * step fails, the body does not run. An Answer with a value is JSON text that resolves the invoke,
 * unless the body set answer_later, which then gets the responder instead. An Answer with an error
 * is text that rejects the invoke. The helpers at the end bring store results into that form.
 */
#pragma once
// The bodies of the commands, grouped by the files that hold them.

#include "commands/dispatch.hpp"
#include "core/json_writer.hpp"
#include "pelvorn/version.hpp"
#include "storage/storage_error.hpp"

namespace pelvorn::commands {

inline constexpr std::string_view kAppVersion = kVersionText;

// app_commands.cpp
Answer greet(CommandContext& ctx, const Args& args);
Answer get_app_version(CommandContext& ctx, const Args& args);
Answer set_update_gate_active(CommandContext& ctx, const Args& args);

// autostart_commands.cpp
Answer get_autostart_enabled(CommandContext& ctx, const Args& args);
// The answer is the value that the autostart service's set_enabled returns, not an echo of the
// argument.
Answer set_autostart_enabled(CommandContext& ctx, const Args& args);

// connection_commands.cpp
Answer list_connections(CommandContext& ctx, const Args& args);
// Needs the application as well as the store, since the monitor pass takes a notifier built from
// ctx.app. The limit is treated as in list_connections: 500 when absent, otherwise brought into 1
// to 5000.
Answer refresh_connections(CommandContext& ctx, const Args& args);
Answer search_connection_history(CommandContext& ctx, const Args& args);
// An absent limit means 10000, and a given one is brought into 1 to 50000: 80000 becomes 50000 and
// 0 becomes 1.
Answer export_connection_history(CommandContext& ctx, const Args& args);

// notification_commands.cpp
Answer get_notifications_enabled(CommandContext& ctx, const Args& args);
Answer set_notifications_enabled(CommandContext& ctx, const Args& args);
// Runs at once on the calling thread when no command of its window is waiting. Otherwise it queues
// behind them and is posted through the application, and the command thread blocks until it has
// run.
Answer sync_notification_overlay(CommandContext& ctx, const Args& args);
Answer open_notification_detail(CommandContext& ctx, const Args& args);

// application_commands.cpp
Answer list_applications(CommandContext& ctx, const Args& args);

// firewall_status_commands.cpp
Answer get_firewall_status(CommandContext& ctx, const Args& args);
Answer get_firewall_settings(CommandContext& ctx, const Args& args);

// firewall_settings_commands.cpp
Answer set_firewall_settings(CommandContext& ctx, const Args& args);
Answer exit_lockdown(CommandContext& ctx, const Args& args);

// firewall_rule_commands.cpp
Answer get_app_firewall_rule(CommandContext& ctx, const Args& args);
Answer set_app_firewall_rule(CommandContext& ctx, const Args& args);
Answer delete_app_firewall_rule(CommandContext& ctx, const Args& args);

// firewall_ask_commands.cpp
Answer list_pending_firewall_asks(CommandContext& ctx, const Args& args);
Answer respond_firewall_ask(CommandContext& ctx, const Args& args);

// firewall_sync_commands.cpp
Answer sync_firewall_to_windows(CommandContext& ctx, const Args& args);
Answer ensure_firewall_helper(CommandContext& ctx, const Args& args);

// helper_commands.cpp
Answer install_firewall_service(CommandContext& ctx, const Args& args);
Answer uninstall_firewall_service(CommandContext& ctx, const Args& args);

// status_commands.cpp
Answer get_core_status(CommandContext& ctx, const Args& args);

// system_commands.cpp
Answer get_system_metrics(CommandContext& ctx, const Args& args);
Answer get_network_addresses(CommandContext& ctx, const Args& args);

// signature_commands.cpp
Answer get_file_signature(CommandContext& ctx, const Args& args);
Answer peek_file_signatures(CommandContext& ctx, const Args& args);

// alert_commands.cpp
Answer list_security_alerts(CommandContext& ctx, const Args& args);
Answer mark_security_alert_read(CommandContext& ctx, const Args& args);
Answer mark_all_security_alerts_read(CommandContext& ctx, const Args& args);
Answer get_security_alert_unread_count(CommandContext& ctx, const Args& args);

// traffic_commands.cpp
Answer get_traffic_summary(CommandContext& ctx, const Args& args);
Answer list_traffic_samples(CommandContext& ctx, const Args& args);

// threat_commands.cpp
Answer get_threat_summary(CommandContext& ctx, const Args& args);
Answer list_threat_assessments(CommandContext& ctx, const Args& args);
Answer explain_connection_threat(CommandContext& ctx, const Args& args);

// dns_commands.cpp
Answer get_geo_summary(CommandContext& ctx, const Args& args);
Answer list_dns_activity(CommandContext& ctx, const Args& args);
Answer list_dns_by_process(CommandContext& ctx, const Args& args);

// widget_commands.cpp
Answer list_desktop_widgets(CommandContext& ctx, const Args& args);
Answer set_desktop_widget_enabled(CommandContext& ctx, const Args& args);
Answer save_desktop_widget_position(CommandContext& ctx, const Args& args);

// firewall_list_commands.cpp
Answer list_firewall_rules(CommandContext& ctx, const Args& args);
Answer list_firewall_audit(CommandContext& ctx, const Args& args);

// retention_commands.cpp
Answer get_retention_settings(CommandContext& ctx, const Args& args);
Answer set_retention_settings(CommandContext& ctx, const Args& args);
Answer run_retention_cleanup(CommandContext& ctx, const Args& args);

// update_commands.cpp
Answer check_for_update(CommandContext& ctx, const Args& args);
Answer start_app_update(CommandContext& ctx, const Args& args);

// Clamps an optional limit: absent gives the default, then the value is
// brought into [low, high].
std::uint64_t clamp_limit(std::optional<std::uint64_t> given, std::uint64_t fallback, std::uint64_t low,
                          std::uint64_t high);

// A store failure as the text the invoke is rejected with.
inline Answer storage_error_text(const storage::StorageError& e) {
  // The unexpected wrapper converts to an Answer without a value, so a body can return this call
  // directly.
  return std::unexpected(storage::format_storage_error(e));
}

// The JSON form of a store read, or its failure's text.
template <class T>
Answer json_or_error(storage::StorageResult<T> result) {
  // Checked first, because dereferencing a result that holds an error is undefined behaviour.
  if (!result) return storage_error_text(result.error());
  // The overload is chosen for T at instantiation: a to_json for a new T must be declared before
  // this template or in a namespace associated with T.
  return to_json(*result);
}

}  // namespace pelvorn::commands
