#pragma once
// Records of the per-application firewall: settings, rules, audit entries,
// pending asks, sync results and the firewall status, with their JSON forms
// and the texts under which the store keeps the enumerations.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_record.hpp"

namespace pelvorn {

// Ordinals are fixed: they index the JSON names below.
enum class RuleAction { Allow, Block, Ask };
enum class FirewallMode { AllowAll, ClickToBlock, AskToConnect, Lockdown };
// The profile "lockdown" is independent of the mode "lockdown".
enum class FirewallProfile { Home, Public, Lockdown };
enum class FirewallSyncState { PendingElevation, DryRun, Synced, Unsupported };

// JSON names. Besides the name itself, the reader takes {"name": null}; the
// policy enumerations also take {"name": {}}.
constexpr auto json_enum(json::Tag<RuleAction>) {
  return json::names("allow", "block", "ask").accepting_empty_map();
}
constexpr auto json_enum(json::Tag<FirewallMode>) {
  return json::names("allowAll", "clickToBlock", "askToConnect", "lockdown").accepting_empty_map();
}
constexpr auto json_enum(json::Tag<FirewallProfile>) {
  return json::names("home", "public", "lockdown").accepting_empty_map();
}
constexpr auto json_enum(json::Tag<FirewallSyncState>) {
  return json::names("pendingElevation", "dryRun", "synced", "unsupported");
}

// Texts kept in the database ("allow", "click_to_block", "home", ...).
std::string_view stored_text(RuleAction a);
std::string_view stored_text(FirewallMode m);
std::string_view stored_text(FirewallProfile p);
// Reading them never fails: exactly "allow" / "block", anything else Ask.
RuleAction rule_action_from_stored(std::string_view s);
// Exactly "click_to_block", "ask_to_connect", "lockdown"; anything else
// (absent included) AllowAll.
FirewallMode firewall_mode_from_stored(std::optional<std::string_view> s);
// Exactly "public", "lockdown"; anything else (absent included) Home.
FirewallProfile firewall_profile_from_stored(std::optional<std::string_view> s);

// The id of an application's rule: "path:" + the path when one is given and
// not empty, else "proc:" + the process name; only 'A'..'Z' are lowered,
// nothing is trimmed.
std::string firewall_app_key(std::string_view process_name, std::optional<std::string_view> executable_path);

struct FirewallSettings {
  FirewallMode mode = FirewallMode::AllowAll;
  FirewallProfile profile = FirewallProfile::Home;
  bool operator==(const FirewallSettings&) const = default;
};
constexpr auto json_record(json::Tag<FirewallSettings>) {
  return json::record("FirewallSettings", json::field("mode", &FirewallSettings::mode),
                      json::field("profile", &FirewallSettings::profile));
}

struct AppFirewallRule {
  std::string id;
  std::string process_name;
  std::optional<std::string> executable_path;
  RuleAction inbound = RuleAction::Ask;
  RuleAction outbound = RuleAction::Ask;
  std::int64_t updated_at = 0;
  bool operator==(const AppFirewallRule&) const = default;
};
constexpr auto json_record(json::Tag<AppFirewallRule>) {
  return json::record("AppFirewallRule", json::field("id", &AppFirewallRule::id),
                      json::field("processName", &AppFirewallRule::process_name),
                      json::field("executablePath", &AppFirewallRule::executable_path),
                      json::field("inbound", &AppFirewallRule::inbound),
                      json::field("outbound", &AppFirewallRule::outbound),
                      json::field("updatedAt", &AppFirewallRule::updated_at));
}

struct FirewallAuditEntry {
  std::uint64_t id = 0;
  std::int64_t timestamp = 0;
  std::string action;
  std::string detail;
  std::optional<std::string> process_name;
  std::optional<std::string> executable_path;
  bool operator==(const FirewallAuditEntry&) const = default;
};
constexpr auto json_record(json::Tag<FirewallAuditEntry>) {
  return json::record("FirewallAuditEntry", json::field("id", &FirewallAuditEntry::id),
                      json::field("timestamp", &FirewallAuditEntry::timestamp),
                      json::field("action", &FirewallAuditEntry::action),
                      json::field("detail", &FirewallAuditEntry::detail),
                      json::field("processName", &FirewallAuditEntry::process_name),
                      json::field("executablePath", &FirewallAuditEntry::executable_path));
}

// An outbound connection waiting for the user's allow/block decision.
struct PendingAsk {
  std::string id;
  std::int64_t timestamp = 0;
  std::string process_name;
  std::optional<std::string> executable_path;
  std::string remote_ip;
  std::uint16_t remote_port = 0;
  std::string protocol;   // "TCP", "UDP", ... as recorded
  std::string direction;  // "outbound" for the asks the system records
  bool operator==(const PendingAsk&) const = default;
};
constexpr auto json_record(json::Tag<PendingAsk>) {
  return json::record("PendingAsk", json::field("id", &PendingAsk::id),
                      json::field("timestamp", &PendingAsk::timestamp),
                      json::field("processName", &PendingAsk::process_name),
                      json::field("executablePath", &PendingAsk::executable_path),
                      json::field("remoteIp", &PendingAsk::remote_ip),
                      json::field("remotePort", &PendingAsk::remote_port),
                      json::field("protocol", &PendingAsk::protocol),
                      json::field("direction", &PendingAsk::direction));
}

struct FirewallSyncResult {
  FirewallSyncState sync_state = FirewallSyncState::PendingElevation;
  std::string message;
  bool operator==(const FirewallSyncResult&) const = default;
};
constexpr auto json_record(json::Tag<FirewallSyncResult>) {
  return json::record("FirewallSyncResult", json::field("syncState", &FirewallSyncResult::sync_state),
                      json::field("message", &FirewallSyncResult::message));
}

// Windows Firewall on or off per network profile; absent when unreadable.
struct WindowsFirewallProfiles {
  std::optional<bool> domain_enabled;
  std::optional<bool> private_enabled;  // the registry's StandardProfile
  std::optional<bool> public_enabled;
  bool operator==(const WindowsFirewallProfiles&) const = default;
};
constexpr auto json_record(json::Tag<WindowsFirewallProfiles>) {
  return json::record("WindowsFirewallProfiles",
                      json::field("domainEnabled", &WindowsFirewallProfiles::domain_enabled),
                      json::field("privateEnabled", &WindowsFirewallProfiles::private_enabled),
                      json::field("publicEnabled", &WindowsFirewallProfiles::public_enabled));
}

struct FirewallStatus {
  std::string platform = "windows";
  FirewallMode mode = FirewallMode::AllowAll;
  FirewallProfile profile = FirewallProfile::Home;
  FirewallSyncState sync_state = FirewallSyncState::PendingElevation;
  bool is_elevated = false;
  bool enforcement_ready = false;
  std::optional<WindowsFirewallProfiles> windows_firewall;
  std::uint64_t rule_count = 0;
  std::optional<std::int64_t> last_sync_at;
  std::optional<std::string> last_sync_message;
  bool helper_available = false;
  bool service_installed = false;
  bool service_running = false;
  std::string service_state;
  bool operator==(const FirewallStatus&) const = default;
};
constexpr auto json_record(json::Tag<FirewallStatus>) {
  return json::record("FirewallStatus", json::field("platform", &FirewallStatus::platform),
                      json::field("mode", &FirewallStatus::mode), json::field("profile", &FirewallStatus::profile),
                      json::field("syncState", &FirewallStatus::sync_state),
                      json::field("isElevated", &FirewallStatus::is_elevated),
                      json::field("enforcementReady", &FirewallStatus::enforcement_ready),
                      json::field("windowsFirewall", &FirewallStatus::windows_firewall),
                      json::field("ruleCount", &FirewallStatus::rule_count),
                      json::field("lastSyncAt", &FirewallStatus::last_sync_at),
                      json::field("lastSyncMessage", &FirewallStatus::last_sync_message),
                      json::field("helperAvailable", &FirewallStatus::helper_available),
                      json::field("serviceInstalled", &FirewallStatus::service_installed),
                      json::field("serviceRunning", &FirewallStatus::service_running),
                      json::field("serviceState", &FirewallStatus::service_state));
}

}  // namespace pelvorn
