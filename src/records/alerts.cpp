/*
 * Converts alert categories and severities to text and back, and writes alerts and notification
 * details as JSON objects. The text forms must agree in both directions: a category added to
 * to_text but not to parse_alert_category would read back as connection.
 */
#include "records/alerts.hpp"

namespace pelvorn {

std::string_view to_text(AlertCategory c) {
  switch (c) {
    case AlertCategory::connection: return "connection";
    case AlertCategory::ask: return "ask";
    case AlertCategory::firewall: return "firewall";
    case AlertCategory::security: return "security";
  }
  // Reached for a value outside the enumerators. The switch has no default, so compilers can warn
  // when a new enumerator is left out. The returned views point at literals and stay valid.
  return "connection";
}

std::string_view to_text(AlertSeverity s) {
  switch (s) {
    case AlertSeverity::info: return "info";
    case AlertSeverity::warning: return "warning";
    case AlertSeverity::critical: return "critical";
  }
  return "info";
}

AlertCategory parse_alert_category(std::string_view s) {
  if (s == "ask") return AlertCategory::ask;
  if (s == "firewall") return AlertCategory::firewall;
  if (s == "security") return AlertCategory::security;
  return AlertCategory::connection;
}

AlertSeverity parse_alert_severity(std::string_view s) {
  if (s == "warning") return AlertSeverity::warning;
  if (s == "critical") return AlertSeverity::critical;
  return AlertSeverity::info;
}

// Category and severity go out as their words, so reordering the enumerators does not change the
// JSON. A field added to SecurityAlert must be added here by hand.
void write_json(json::Writer& w, const SecurityAlert& a) {
  w.begin_object();
  w.member("id", a.id);
  w.member("timestamp", a.timestamp);
  w.member("category", to_text(a.category));
  w.member("severity", to_text(a.severity));
  w.member("title", a.title);
  w.member("detail", a.detail);
  w.member("read", a.read);
  w.member("processName", a.process_name);
  w.member("executablePath", a.executable_path);
  w.member("remoteIp", a.remote_ip);
  w.member("remotePort", a.remote_port);
  w.member("protocol", a.protocol);
  w.member("domain", a.domain);
  w.member("askId", a.ask_id);
  w.member("connectionId", a.connection_id);
  w.end_object();
}

void write_json(json::Writer& w, const NotificationDetail& d) {
  w.begin_object();
  w.member("alertId", d.alert_id);
  w.member("askId", d.ask_id);
  w.member("connectionId", d.connection_id);
  w.member("processName", d.process_name);
  w.member("remoteIp", d.remote_ip);
  w.member("remotePort", d.remote_port);
  w.member("domain", d.domain);
  w.end_object();
}

}  // namespace pelvorn
