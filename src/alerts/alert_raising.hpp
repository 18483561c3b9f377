#pragma once
// Raising and reading the security alerts that are not new-connection
// alerts: one per new pending ask, one per firewall audit action, and the
// list, count and acknowledge operations behind the alert commands. Store
// errors come back as their text.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/alerts.hpp"
#include "records/firewall.hpp"
#include "storage/storage.hpp"

namespace pelvorn::alerts {

template <class T>
using AlertResult = std::expected<T, std::string>;

// Newest first; the limit is bounded to 1..500 and the category goes to the
// store as given.
AlertResult<std::vector<SecurityAlert>> list_alerts(storage::Storage& store, std::uint64_t limit,
                                                    const std::optional<std::string>& category,
                                                    bool unread_only);
AlertResult<std::int64_t> unread_alert_count(storage::Storage& store);
// How many alerts went from unread to read.
AlertResult<std::uint64_t> acknowledge_all_alerts(storage::Storage& store,
                                                  const std::optional<std::string>& category);
// True when an unread alert with this id was marked read.
AlertResult<bool> acknowledge_alert(storage::Storage& store, const std::string& id);

// The unread warning "Allow {process}?" for a pending ask; its id is "ask:"
// followed by the ask's id.
SecurityAlert ask_alert(const PendingAsk& ask);

// Stores one alert per ask, in order, and returns those newly stored. A store
// failure ends the call: alerts stored before it stay stored but are not
// returned.
AlertResult<std::vector<SecurityAlert>> raise_ask_alerts(storage::Storage& store, const std::vector<PendingAsk>& asks);

// Title and severity of the alert a firewall audit action raises; absent
// for actions that raise none (exact, case-sensitive match).
struct FirewallAlertKind {
  std::string_view title;
  AlertSeverity severity;
};
std::optional<FirewallAlertKind> firewall_alert_kind(std::string_view action);

// The alert "audit:{id}" of one audit entry, when the action raises one and
// it was not stored before.
AlertResult<std::optional<SecurityAlert>> raise_firewall_alert(storage::Storage& store, std::uint64_t audit_id,
                                                               std::int64_t timestamp, std::string_view action,
                                                               std::string_view detail,
                                                               std::optional<std::string> process_name,
                                                               std::optional<std::string> executable_path);

}  // namespace pelvorn::alerts
