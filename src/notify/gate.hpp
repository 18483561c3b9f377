#pragma once
// The notification gate: new security alerts and ask-to-connect prompts
// become toasts only while the user's setting "notifications_enabled" is
// on. Then the overlay is raised and the records go to every page as
// "security-alert" or "firewall-ask-pending". Nothing here fails: a setting
// that cannot be read counts as on, overlay and emit errors are dropped.
//
// The gate runs on its caller's thread (the monitor thread, a command
// worker, the start-up toasts thread); its window work is posted to the
// main thread.

#include <memory>
#include <string_view>
#include <vector>

#include "monitor/connection_monitor.hpp"
#include "notify/overlay.hpp"
#include "shell/shell.hpp"
#include "records/alerts.hpp"
#include "records/firewall.hpp"
#include "storage/storage.hpp"

namespace pelvorn::notify {

inline constexpr std::string_view kNotificationsEnabledKey = "notifications_enabled";
inline constexpr std::string_view kSecurityAlertEvent = "security-alert";
inline constexpr std::string_view kAskPendingEvent = "firewall-ask-pending";
inline constexpr std::string_view kNotificationsEnabledChangedEvent = "notifications-enabled-changed";

// On when the key is absent, unreadable, or exactly "1".
bool notifications_enabled(storage::Storage& store);

// An empty list does nothing (the setting is not read). The setting is read
// on every call.
void notify_pending_asks(const platform::AppHandle& app, storage::Storage& store, const std::vector<PendingAsk>& asks,
                         const DelayedRun& later = run_later_on_thread);
void notify_security_alert(const platform::AppHandle& app, storage::Storage& store,
                           const std::vector<SecurityAlert>& alerts, const DelayedRun& later = run_later_on_thread);

// Not gated: every page learns the new setting.
void emit_notifications_enabled_changed(platform::App& app, bool enabled);

// The gate in the form the connection monitor takes.
std::shared_ptr<monitor::MonitorNotifier> gate_notifier(platform::AppHandle app,
                                                        DelayedRun later = run_later_on_thread);

}  // namespace pelvorn::notify
