#pragma once
// The one way an application's rule changes: checked, written, audited with
// its alert, the application's open asks closed, and the policy pushed to
// the system firewall at once. The rule editor's command and the answer to
// an ask both go through it.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "commands/dispatch.hpp"
#include "records/firewall.hpp"

namespace pelvorn::commands {

// The rule as written, and what the hint after its sync depends on.
struct AppRuleUpdate {
  AppFirewallRule rule;
  bool has_path = false;
  bool blocks = false;
};

// The store's part, on the caller's thread: the process name is trimmed and
// must hold 1 to 260 characters; a given path may hold at most 1024 bytes
// and is used (trimmed) when it names something on disk or is the path of a
// stored rule (the rule then changes even though its program is gone), else
// the path of a running process of that name is looked up. Steps are not
// undone when a later one fails. The sync comes after it (answer_after_sync).
std::expected<AppRuleUpdate, std::string> update_app_rule(const CommandContext& ctx, std::string_view process_name,
                                                          std::optional<std::string_view> executable_path,
                                                          std::string_view inbound, std::string_view outbound);

// The one hint the sync's message may gain about the path or about
// connections still open.
void add_rule_hint(const AppRuleUpdate& update, FirewallSyncResult& sync);

}  // namespace pelvorn::commands
