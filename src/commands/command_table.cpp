// The table of the program's commands.

#include "commands/bodies.hpp"
#include "commands/dispatch.hpp"

namespace pelvorn::commands {

namespace {

using enum ArgType;

// C++ has no arrays of length zero, so this one entry exists only to give none() an address to
// point at.
constexpr ArgSpec kNone[] = {{"", Text, false}};
// The explicit length 0 keeps the placeholder out of decoding. Passing kNone itself in a row would
// make a span of one argument.
constexpr std::span<const ArgSpec> none() { return std::span<const ArgSpec>(kNone, 0); }

// Args keeps a span over these tables instead of a copy, so they need static storage, which
// namespace scope gives them. The keys must match the ones the bodies ask for: Args::get returns
// nullopt for an unknown key just as for an absent argument, so a key renamed only here makes the
// body fall back to its default without an error.
constexpr ArgSpec kGreet[] = {required("name", Text)};
// Shared by several commands, so a change here reaches each row that names it. The range is not
// checked at this point; the connection bodies clamp it themselves, so 9000 decodes and then
// becomes 5000. They read it with unsigned_int, and a getter of another type would give nullopt
// even for a value that was sent.
constexpr ArgSpec kLimit[] = {optional("limit", U64)};
// Absent texts and an absent sinceMs reach the history query as nullopt, while an absent
// activeOnly becomes false in the body.
constexpr ArgSpec kSearchHistory[] = {optional("query", Text),     optional("direction", Text),
                                      optional("protocol", Text),  optional("activeOnly", Flag),
                                      optional("sinceMs", I64),    optional("limit", U64)};
// With format required, a call without it is rejected while decoding, before the store is read.
constexpr ArgSpec kExportHistory[] = {required("format", Text), optional("sinceMs", I64), optional("limit", U64)};
constexpr ArgSpec kTrafficSamples[] = {required("sinceMs", I64), optional("maxPoints", U64)};
// The query is Text, so a tab inside it passes; processName is a Name, and a tab between its
// letters rejects the call.
constexpr ArgSpec kDnsActivity[] = {optional("query", Text), optional("processName", Name),
                                    optional("activeOnly", Flag), optional("limit", U64)};
constexpr ArgSpec kDnsByProcess[] = {optional("query", Text), optional("limit", U64)};
constexpr ArgSpec kConnectionId[] = {required("connectionId", Text)};
// A minScore of 256 is rejected instead of wrapping to 0.
constexpr ArgSpec kThreats[] = {optional("minScore", U8), optional("limit", U64)};
constexpr ArgSpec kPath[] = {required("path", Name)};
// The length bound of NameList holds for the whole call: 1000 paths decode, 1001 reject the invoke
// and none is looked up.
constexpr ArgSpec kPaths[] = {required("paths", NameList)};
constexpr ArgSpec kAlerts[] = {optional("limit", U64), optional("category", Text), optional("unreadOnly", Flag)};
constexpr ArgSpec kId[] = {required("id", Text)};
constexpr ArgSpec kCategory[] = {optional("category", Text)};
constexpr ArgSpec kFirewallSettings[] = {required("mode", Text), required("profile", Text)};
constexpr ArgSpec kGetAppRule[] = {required("processName", Name), optional("executablePath", Name)};
constexpr ArgSpec kSetAppRule[] = {required("processName", Name), optional("executablePath", Name),
                                   required("inbound", Text), required("outbound", Text),
                                   optional("elevateIfNeeded", Flag)};
// Nothing is required, so an empty object decodes. Whether an id or a processName was given shows
// only in the body.
constexpr ArgSpec kDeleteAppRule[] = {optional("id", Text), optional("processName", Name),
                                      optional("executablePath", Name), optional("elevateIfNeeded", Flag)};
// allow is required so that a call without a decision is rejected, and no fallback value can stand
// in for the user's choice.
constexpr ArgSpec kRespondAsk[] = {required("id", Text), required("allow", Flag), optional("elevateIfNeeded", Flag)};
// Both must be sent together. Values such as -1, 1.5 or 4294967296 are rejected while decoding.
constexpr ArgSpec kRetention[] = {required("historyRetentionDays", U32), required("trafficRetentionDays", U32)};
constexpr ArgSpec kEnabled[] = {required("enabled", Flag)};
constexpr ArgSpec kOverlay[] = {required("count", U32), optional("height", F64)};
constexpr ArgSpec kNotificationDetail[] = {optional("alertId", Text),    optional("askId", Text),
                                           optional("connectionId", Text), optional("processName", Name),
                                           optional("remoteIp", Text),   optional("remotePort", U16),
                                           optional("domain", Text)};
constexpr ArgSpec kWidgetEnabled[] = {required("id", Text), required("enabled", Flag)};
// F64 leaves room for fractions and negative coordinates, so an x of -120.5 decodes.
constexpr ArgSpec kWidgetPosition[] = {required("id", Text), required("x", F64), required("y", F64)};
constexpr ArgSpec kActive[] = {required("active", Flag)};
constexpr ArgSpec kStartUpdate[] = {required("downloadUrl", Text), optional("sha256", Text)};

// Each row holds name, arguments, needed state, way of running and body. A body may use ctx.app,
// ctx.db or ctx.sampler only if its row has the matching bit, since take_state fills no others;
// refresh_connections uses two, hence kApp | kDb. Poll and AsidePoll let a repeated call with the
// same arguments from the same window join one still queued, so the body runs once for both: they
// suit reads, not commands whose every call must take effect. Ordered commands share the command
// queue, Aside ones go beside it, and Task and TaskPool are spawned, TaskPool with its body in the
// blocking pool.
constexpr CommandSpec kTable[] = {
    {"greet", kGreet, kNoState, Runs::Ordered, &greet},
    {"get_app_version", none(), kNoState, Runs::Ordered, &get_app_version},
    {"get_core_status", none(), kDb, Runs::Poll, &get_core_status},
    {"list_connections", kLimit, kDb, Runs::Poll, &list_connections},
    {"refresh_connections", kLimit, kApp | kDb, Runs::TaskPool, &refresh_connections},
    // Reads that may take seconds over a large history: beside the command thread.
    {"search_connection_history", kSearchHistory, kDb, Runs::AsidePoll, &search_connection_history},
    {"export_connection_history", kExportHistory, kDb, Runs::Aside, &export_connection_history},
    {"list_applications", kLimit, kDb | kSampler, Runs::Poll, &list_applications},
    {"get_traffic_summary", none(), kDb | kSampler, Runs::Poll, &get_traffic_summary},
    {"list_traffic_samples", kTrafficSamples, kDb, Runs::Poll, &list_traffic_samples},
    {"get_system_metrics", none(), kNoState, Runs::TaskPool, &get_system_metrics},
    // Hands its lookup to the blocking pool itself (a failed lookup is no rejection).
    {"get_network_addresses", none(), kNoState, Runs::Task, &get_network_addresses},
    {"get_geo_summary", kLimit, kDb, Runs::Poll, &get_geo_summary},
    {"list_dns_activity", kDnsActivity, kDb, Runs::Poll, &list_dns_activity},
    {"list_dns_by_process", kDnsByProcess, kDb, Runs::Poll, &list_dns_by_process},
    {"explain_connection_threat", kConnectionId, kDb, Runs::Ordered, &explain_connection_threat},
    {"list_threat_assessments", kThreats, kDb, Runs::Poll, &list_threat_assessments},
    {"get_threat_summary", none(), kDb, Runs::Poll, &get_threat_summary},
    // Hands only a verification to the blocking pool, not the cache read.
    {"get_file_signature", kPath, kDb, Runs::Task, &get_file_signature},
    // Up to 1,000 paths, each looked up: beside the command thread.
    {"peek_file_signatures", kPaths, kDb, Runs::Aside, &peek_file_signatures},
    {"list_security_alerts", kAlerts, kDb, Runs::Poll, &list_security_alerts},
    {"mark_security_alert_read", kId, kDb, Runs::Ordered, &mark_security_alert_read},
    {"mark_all_security_alerts_read", kCategory, kDb, Runs::Ordered, &mark_all_security_alerts_read},
    {"get_security_alert_unread_count", none(), kDb, Runs::Poll, &get_security_alert_unread_count},
    {"get_firewall_status", none(), kDb, Runs::Poll, &get_firewall_status},
    {"get_firewall_settings", none(), kDb, Runs::Ordered, &get_firewall_settings},
    {"set_firewall_settings", kFirewallSettings, kDb, Runs::Ordered, &set_firewall_settings},
    {"list_firewall_rules", kLimit, kDb, Runs::Poll, &list_firewall_rules},
    {"get_app_firewall_rule", kGetAppRule, kDb, Runs::Ordered, &get_app_firewall_rule},
    {"set_app_firewall_rule", kSetAppRule, kApp | kDb, Runs::Ordered, &set_app_firewall_rule},
    {"delete_app_firewall_rule", kDeleteAppRule, kApp | kDb, Runs::Ordered, &delete_app_firewall_rule},
    {"list_firewall_audit", kLimit, kDb, Runs::Poll, &list_firewall_audit},
    {"list_pending_firewall_asks", kLimit, kDb, Runs::Poll, &list_pending_firewall_asks},
    {"respond_firewall_ask", kRespondAsk, kApp | kDb, Runs::Ordered, &respond_firewall_ask},
    {"sync_firewall_to_windows", none(), kApp | kDb, Runs::Ordered, &sync_firewall_to_windows},
    {"ensure_firewall_helper", none(), kApp | kDb, Runs::Ordered, &ensure_firewall_helper},
    // They wait on the service manager and the helper's pipe.
    {"install_firewall_service", none(), kNoState, Runs::Task, &install_firewall_service},
    {"uninstall_firewall_service", none(), kNoState, Runs::Task, &uninstall_firewall_service},
    {"exit_lockdown", none(), kDb, Runs::Ordered, &exit_lockdown},
    {"get_retention_settings", none(), kDb, Runs::Ordered, &get_retention_settings},
    {"set_retention_settings", kRetention, kDb, Runs::Ordered, &set_retention_settings},
    {"run_retention_cleanup", none(), kDb, Runs::Ordered, &run_retention_cleanup},
    {"get_notifications_enabled", none(), kDb, Runs::Ordered, &get_notifications_enabled},
    {"set_notifications_enabled", kEnabled, kApp | kDb, Runs::Ordered, &set_notifications_enabled},
    {"sync_notification_overlay", kOverlay, kApp, Runs::Window, &sync_notification_overlay},
    {"open_notification_detail", kNotificationDetail, kApp, Runs::Window, &open_notification_detail},
    {"get_autostart_enabled", none(), kDb, Runs::Ordered, get_autostart_enabled},
    {"set_autostart_enabled", kEnabled, kDb, Runs::Ordered, set_autostart_enabled},
    {"list_desktop_widgets", none(), kDb, Runs::Ordered, &list_desktop_widgets},
    {"set_desktop_widget_enabled", kWidgetEnabled, kApp | kDb, Runs::Ordered, &set_desktop_widget_enabled},
    {"save_desktop_widget_position", kWidgetPosition, kApp | kDb, Runs::Ordered, &save_desktop_widget_position},
    {"set_update_gate_active", kActive, kNoState, Runs::Ordered, &set_update_gate_active},
    {"check_for_update", none(), kNoState, Runs::Task, &check_for_update},
    {"start_app_update", kStartUpdate, kApp, Runs::Task, &start_app_update},
};

}  // namespace

// The span refers to the constant table itself. find_command returns pointers into it, and queued
// jobs and spawned tasks keep them after the call that looked them up has returned, so the rows
// must stay in place for the life of the program. The search goes from the top and stops at the
// first equal name, so a second row with the same name would not be reached.
std::span<const CommandSpec> command_table() { return kTable; }

}  // namespace pelvorn::commands
