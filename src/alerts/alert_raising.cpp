/*
 * Builds security alerts from pending asks and firewall audit entries, stores them, and passes the
 * list, count and acknowledge calls on to the store. Each raised alert gets an id derived from its
 * source, and the store's insert answers whether the alert was new. Only new ones are returned, so
 * a caller can announce the result without repeating an alert. Storage errors leave here as
 * formatted text.
 */
#include "alerts/alert_raising.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "core/visible_text.hpp"
#include "storage/alerts.hpp"

namespace pelvorn::alerts {

namespace {

constexpr std::uint64_t kMaxListedAlerts = 500;

// Takes the result as an rvalue so that the value, possibly a whole list, is moved out and not
// copied. The raise functions below convert their errors by hand because they still have work to
// do with the value.
template <class T>
AlertResult<T> as_text(storage::StorageResult<T>&& r) {
  if (!r) return std::unexpected(storage::format_storage_error(r.error()));
  return std::move(*r);
}

struct ActionEntry {
  std::string_view action;
  FirewallAlertKind kind;
};

// An action without a row here raises no alert. The titles are views of string literals, so a kind
// copied out of the table stays valid for the whole run.
constexpr std::array kFirewallActions{
    ActionEntry{"ask_allowed", {"Connection allowed", AlertSeverity::info}},
    ActionEntry{"ask_blocked", {"Connection blocked", AlertSeverity::warning}},
    ActionEntry{"windows_sync", {"Synced with Windows Firewall", AlertSeverity::info}},
    ActionEntry{"windows_sync_via_helper", {"Synced with Windows Firewall", AlertSeverity::info}},
    ActionEntry{"lockdown_exited", {"Lockdown ended", AlertSeverity::warning}},
    ActionEntry{"settings_changed", {"Firewall settings changed", AlertSeverity::info}},
    ActionEntry{"app_rule_updated", {"App firewall rule updated", AlertSeverity::info}},
    ActionEntry{"app_rule_deleted", {"App firewall rule cleared", AlertSeverity::info}},
};

}  // namespace

AlertResult<std::vector<SecurityAlert>> list_alerts(storage::Storage& store, std::uint64_t limit,
                                                    const std::optional<std::string>& category,
                                                    bool unread_only) {
  // Clamped while still unsigned, so a huge limit cannot turn negative in the cast: 0 becomes 1,
  // 50 stays 50 and 10000 becomes 500.
  const auto bounded = static_cast<std::int64_t>(std::clamp<std::uint64_t>(limit, 1, kMaxListedAlerts));
  return as_text(storage::load_security_alerts(store, bounded, category, unread_only));
}

AlertResult<std::int64_t> unread_alert_count(storage::Storage& store) {
  return as_text(storage::count_unread_alerts(store));
}

AlertResult<std::uint64_t> acknowledge_all_alerts(storage::Storage& store,
                                                  const std::optional<std::string>& category) {
  return as_text(storage::mark_all_alerts_read(store, category));
}

AlertResult<bool> acknowledge_alert(storage::Storage& store, const std::string& id) {
  return as_text(storage::mark_alert_read(store, id));
}

SecurityAlert ask_alert(const PendingAsk& ask) {
  SecurityAlert a;
  // The prefix keeps the two sources apart: ask "7" gives "ask:7", while audit entry 7 gives
  // "audit:7". The same ask gives the same id each time.
  a.id = "ask:" + ask.id;
  a.timestamp = ask.timestamp;
  a.category = AlertCategory::ask;
  a.severity = AlertSeverity::warning;
  // The title and detail are the texts a person reads, made visible here
  // (the one place for them; the page shows them as they come). The name
  // fields stay the system's bytes, and the page makes those visible.
  const std::string name = text::visible(ask.process_name);
  a.title = "Allow " + name + "?";
  a.detail = name + " wants to connect to " + text::visible(ask.remote_ip) + ":" + std::to_string(ask.remote_port) +
             " (" + text::visible(ask.protocol) + ")";
  a.read = false;
  a.process_name = ask.process_name;
  a.executable_path = ask.executable_path;
  a.remote_ip = ask.remote_ip;
  a.remote_port = ask.remote_port;
  a.protocol = ask.protocol;
  // The bare id, so the ask can be found without cutting the prefix off `id`.
  a.ask_id = ask.id;
  return a;
}

AlertResult<std::vector<SecurityAlert>> raise_ask_alerts(storage::Storage& store,
                                                         const std::vector<PendingAsk>& asks) {
  std::vector<SecurityAlert> alerts;
  alerts.reserve(asks.size());
  for (const auto& ask : asks) alerts.push_back(ask_alert(ask));
  // Answers with one flag per alert, in the order of `alerts`, so the loop below can match them by
  // position.
  auto stored = storage::insert_security_alerts(store, alerts);
  if (!stored) return std::unexpected(storage::format_storage_error(stored.error()));
  std::vector<SecurityAlert> raised;
  for (std::size_t i = 0; i < alerts.size(); ++i) {
    // Moving is fine only because the insert is over and this element is not read again. Flags
    // true, false, true return the first and third alerts.
    if ((*stored)[i]) raised.push_back(std::move(alerts[i]));
  }
  return raised;
}

std::optional<FirewallAlertKind> firewall_alert_kind(std::string_view action) {
  for (const auto& entry : kFirewallActions) {
    if (entry.action == action) return entry.kind;
  }
  return std::nullopt;
}

// Three outcomes: an error text when the store fails, an empty optional when there is nothing new
// to show, and otherwise the stored alert.
AlertResult<std::optional<SecurityAlert>> raise_firewall_alert(storage::Storage& store, std::uint64_t audit_id,
                                                               std::int64_t timestamp, std::string_view action,
                                                               std::string_view detail,
                                                               std::optional<std::string> process_name,
                                                               std::optional<std::string> executable_path) {
  const auto kind = firewall_alert_kind(action);
  // Returns before the store is touched, so an action that raises no alert cannot fail here.
  if (!kind) return std::optional<SecurityAlert>{};

  SecurityAlert a;
  a.id = "audit:" + std::to_string(audit_id);
  a.timestamp = timestamp;
  a.category = AlertCategory::firewall;
  a.severity = kind->severity;
  a.title = std::string(kind->title);
  a.detail = std::string(detail);
  a.read = false;
  a.process_name = std::move(process_name);
  a.executable_path = std::move(executable_path);

  auto stored = storage::insert_security_alert(store, a);
  if (!stored) return std::unexpected(storage::format_storage_error(stored.error()));
  // Not newly stored is an ordinary outcome, not an error.
  if (!*stored) return std::optional<SecurityAlert>{};
  // The alert is given away only now, since the insert above still needed its fields.
  return std::optional<SecurityAlert>{std::move(a)};
}

}  // namespace pelvorn::alerts
