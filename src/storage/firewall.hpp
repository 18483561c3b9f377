#pragma once
// The per-application firewall policy in the store: the settings (two meta
// values), one rule per application (firewall_rules), the append-only audit
// log (firewall_audit) and the pending asks (firewall_pending_asks).
//
// Each operation takes the store lock once per statement; the composite ones
// (settings, find/delete by application) are not atomic. Every write here
// but a new pending ask is a user's change or its audit entry and is
// durable when it returns (Storage::with_durable_connection).

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "records/firewall.hpp"
#include "storage/storage.hpp"

namespace pelvorn::storage {

// Creates the three tables and their indexes, then writes the defaults
// "firewall_mode" = "allow_all" and "firewall_profile" = "home" when absent.
StorageResult<void> init_firewall_schema(Storage& store);

// Unrecognised stored texts read as AllowAll and Home; nothing is rewritten.
StorageResult<FirewallSettings> load_firewall_settings(Storage& store);
// Writes the mode, then the profile (two statements).
StorageResult<FirewallSettings> save_firewall_settings(Storage& store, const FirewallSettings& settings);

// Inserts or replaces the rule keyed firewall_app_key(name, path); returns
// it as written. An empty path is stored as the empty text, an absent one as
// NULL.
StorageResult<AppFirewallRule> upsert_firewall_rule(Storage& store, std::string_view process_name,
                                                    std::optional<std::string_view> executable_path,
                                                    RuleAction inbound, RuleAction outbound,
                                                    std::int64_t updated_at);
StorageResult<std::optional<AppFirewallRule>> get_firewall_rule(Storage& store, std::string_view id);
// The path-keyed rule; failing that, when a non-empty path was given, the
// name-keyed rule.
StorageResult<std::optional<AppFirewallRule>> find_app_rule(Storage& store, std::string_view process_name,
                                                            std::optional<std::string_view> executable_path);
// Returns the rule that was deleted; absent deletes nothing.
StorageResult<std::optional<AppFirewallRule>> delete_firewall_rule(Storage& store, std::string_view id);
// Deletes at most one rule: the one find_app_rule would find.
StorageResult<std::optional<AppFirewallRule>> delete_app_rule(Storage& store, std::string_view process_name,
                                                              std::optional<std::string_view> executable_path);
// Newest update first.
StorageResult<std::vector<AppFirewallRule>> load_firewall_rules(Storage& store, std::int64_t limit);
StorageResult<std::int64_t> count_firewall_rules(Storage& store);

// Returns the new entry's row id.
StorageResult<std::int64_t> append_firewall_audit(Storage& store, std::int64_t timestamp, std::string_view action,
                                                  std::string_view detail,
                                                  std::optional<std::string_view> process_name,
                                                  std::optional<std::string_view> executable_path);
// Newest first.
StorageResult<std::vector<FirewallAuditEntry>> load_firewall_audit(Storage& store, std::int64_t limit);

// True when the ask was added; false when its id exists (pending or
// resolved: a resolved ask is never asked again).
StorageResult<bool> insert_pending_ask(Storage& store, const PendingAsk& ask);
// For each id, whether an ask (pending or resolved) has it, read in one read
// transaction. Asks are never deleted, so a true stays true.
StorageResult<std::vector<bool>> pending_asks_recorded(Storage& store, std::span<const std::string_view> ids);
// Unresolved asks only, newest first.
StorageResult<std::vector<PendingAsk>> load_pending_asks(Storage& store, std::int64_t limit);
// True when a pending ask with this id was marked resolved.
StorageResult<bool> resolve_pending_ask(Storage& store, std::string_view id);
// After the application's rule was written: marks resolved every pending ask
// that this rule now decides, i.e. whose own lookup (find_app_rule with the
// ask's process name and path) finds the rule keyed firewall_app_key(name,
// path). Nothing is resolved when that rule does not exist.
StorageResult<void> resolve_app_asks(Storage& store, std::string_view process_name,
                                     std::optional<std::string_view> executable_path);

}  // namespace pelvorn::storage
