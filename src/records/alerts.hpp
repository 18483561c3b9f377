/*
 * Plain value types for alerts, with the conversions that give them a text and JSON form. The
 * enums become words through to_text, and the parse functions read those words back.
 */
#pragma once
// Security alerts and the detail a notification points at, with their JSON
// forms.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_writer.hpp"

namespace pelvorn {

enum class AlertCategory { connection, ask, firewall, security };
enum class AlertSeverity { info, warning, critical };

std::string_view to_text(AlertCategory c);
std::string_view to_text(AlertSeverity s);
// Exact, case-sensitive; an unknown text reads as connection.
AlertCategory parse_alert_category(std::string_view s);
// Exact, case-sensitive; an unknown text reads as info.
AlertSeverity parse_alert_severity(std::string_view s);

// The defaults, connection and info, are also what the parse functions fall back to. The optional
// fields tell "not known" apart from an empty text or port 0. Comparison covers all fields, so two
// alerts that differ just in read are unequal.
struct SecurityAlert {
  std::string id;
  std::int64_t timestamp = 0;
  AlertCategory category = AlertCategory::connection;
  AlertSeverity severity = AlertSeverity::info;
  std::string title;
  std::string detail;
  bool read = false;
  std::optional<std::string> process_name;
  std::optional<std::string> executable_path;
  std::optional<std::string> remote_ip;
  std::optional<std::uint16_t> remote_port;
  std::optional<std::string> protocol;
  std::optional<std::string> domain;
  std::optional<std::string> ask_id;
  std::optional<std::string> connection_id;

  bool operator==(const SecurityAlert&) const = default;
};

// Every field is optional, so a detail can carry an alert, an ask or a connection id, several of
// them or none.
struct NotificationDetail {
  std::optional<std::string> alert_id;
  std::optional<std::string> ask_id;
  std::optional<std::string> connection_id;
  std::optional<std::string> process_name;
  std::optional<std::string> remote_ip;
  std::optional<std::uint16_t> remote_port;
  std::optional<std::string> domain;

  bool operator==(const NotificationDetail&) const = default;
};

void write_json(json::Writer& w, const SecurityAlert& a);
void write_json(json::Writer& w, const NotificationDetail& d);

}  // namespace pelvorn
