// Per-application firewall rules: reading, setting and clearing one
// application's rule. Every change is audited with its alert and pushed to
// the system firewall at once; when that sync cannot reach it and the
// caller allows elevation, the sync goes on in the background.

#include <utility>

#include "commands/app_rule_update.hpp"
#include "commands/bodies.hpp"
#include "commands/firewall_sync.hpp"
#include "core/text.hpp"
#include "core/visible_text.hpp"
#include "platform/file_metadata.hpp"
#include "storage/firewall.hpp"

namespace pelvorn::commands {

namespace {

// The interface shows an unknown path as an em dash.
constexpr std::string_view kUnknownPath = "\u2014";

constexpr std::string_view kNoPathWarning =
    " Warning: no executable path \u2014 Windows may not have blocked this app. Re-open the app while it is "
    "running.";
constexpr std::string_view kReopenTip = " Tip: close and reopen the app so existing connections drop.";
constexpr std::string_view kNoPathAlso =
    " Also: executable path missing \u2014 start the app once so Pelvorn can resolve its path.";
constexpr std::string_view kNothingToClear = "No custom rule to clear \u2014 already at default.";
constexpr std::string_view kClearedDetail = "cleared custom allow/block \u2014 restored default";

constexpr std::size_t kMaxNameChars = 260;
constexpr std::size_t kMaxPathBytes = 1024;

std::optional<RuleAction> parse_action(std::string_view s) {
  if (s == "allow") return RuleAction::Allow;
  if (s == "block") return RuleAction::Block;
  if (s == "ask") return RuleAction::Ask;
  return std::nullopt;
}

// Arguments arrive as valid UTF-8, so every byte that is not a
// continuation byte starts one code point.
std::size_t code_points(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// The given path when it names something on disk or is the path of this
// application's stored rule (a program since moved or removed keeps its
// rule, so the listed rule is the one that changes), else the path of a
// running process of that name; absent when none is known.
std::expected<std::optional<std::string>, storage::StorageError> resolve_executable_path(
    const CommandContext& ctx, std::string_view process_name, std::optional<std::string_view> given) {
  if (given) {
    const std::string_view path = text::trim(*given);
    if (!path.empty() && path != kUnknownPath) {
      if (platform::file_metadata(path)) return std::string(path);
      auto stored = storage::get_firewall_rule(*ctx.db, firewall_app_key(process_name, path));
      if (!stored) return std::unexpected(stored.error());
      if (*stored) return std::string(path);
    }
  }
  auto found = ctx.machine->firewall->find_process_path(process_name);
  if (found && found->empty()) found.reset();
  return found;
}

std::optional<std::string_view> view_of(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return std::string_view(*s);
}

std::unexpected<std::string> failed(const storage::StorageError& e) {
  return std::unexpected(storage::format_storage_error(e));
}

}  // namespace

std::expected<AppRuleUpdate, std::string> update_app_rule(const CommandContext& ctx, std::string_view process_name,
                                                          std::optional<std::string_view> executable_path,
                                                          std::string_view inbound_text,
                                                          std::string_view outbound_text) {
  storage::Storage& store = *ctx.db;
  const std::string_view name = text::trim(process_name);
  const std::size_t chars = code_points(name);
  if (chars < 1 || chars > kMaxNameChars) return std::unexpected("process_name must be 1\u2013260 characters");
  if (executable_path && executable_path->size() > kMaxPathBytes) return std::unexpected("executable_path too long");
  const auto inbound = parse_action(inbound_text);
  if (!inbound) return std::unexpected("invalid inbound action: " + text::visible(inbound_text));
  const auto outbound = parse_action(outbound_text);
  if (!outbound) return std::unexpected("invalid outbound action: " + text::visible(outbound_text));

  auto resolved = resolve_executable_path(ctx, name, executable_path);
  if (!resolved) return failed(resolved.error());
  const std::optional<std::string> path = std::move(*resolved);

  // Deciding anything for an application means the policy is no longer
  // "allow everything"; a rule that only asks leaves it as it is.
  if (*inbound != RuleAction::Ask || *outbound != RuleAction::Ask) {
    auto settings = storage::load_firewall_settings(store);
    if (!settings) return failed(settings.error());
    if (settings->mode == FirewallMode::AllowAll) {
      auto saved = storage::save_firewall_settings(store, {FirewallMode::ClickToBlock, settings->profile});
      if (!saved) return failed(saved.error());
    }
  }

  const std::int64_t now = firewall_now_ms(*ctx.machine->firewall);
  auto rule = storage::upsert_firewall_rule(store, name, view_of(path), *inbound, *outbound, now);
  if (!rule) return failed(rule.error());

  std::string detail = "inbound=";
  detail += stored_text(*inbound);
  detail += " outbound=";
  detail += stored_text(*outbound);
  if (auto audited = record_firewall_audit(store, now, "app_rule_updated", detail, std::string(name), path);
      !audited) {
    return std::unexpected(std::move(audited.error()));
  }
  (void)storage::resolve_app_asks(store, name, view_of(path));

  const bool blocks = *inbound == RuleAction::Block || *outbound == RuleAction::Block;
  return AppRuleUpdate{std::move(*rule), path.has_value(), blocks};
}

void add_rule_hint(const AppRuleUpdate& update, FirewallSyncResult& sync) {
  if (sync.sync_state == FirewallSyncState::Synced) {
    if (!update.has_path) {
      sync.message += kNoPathWarning;
    } else if (update.blocks) {
      sync.message += kReopenTip;
    }
  } else if (!update.has_path) {
    sync.message += kNoPathAlso;
  }
}

Answer get_app_firewall_rule(CommandContext& ctx, const Args& args) {
  const std::string given = args.text("processName").value_or("");
  const std::string_view name = text::trim(given);
  if (name.empty()) return std::unexpected("process_name required");
  const auto path = args.text("executablePath");
  auto rule = storage::find_app_rule(*ctx.db, name, view_of(path));
  if (!rule) return storage_error_text(rule.error());
  if (!*rule) return std::string("null");
  return to_json(**rule);
}

Answer set_app_firewall_rule(CommandContext& ctx, const Args& args) {
  const auto path = args.text("executablePath");
  auto update = update_app_rule(ctx, args.text("processName").value_or(""), view_of(path),
                                args.text("inbound").value_or(""), args.text("outbound").value_or(""));
  if (!update) return std::unexpected(std::move(update.error()));
  const bool allow_elevation = args.flag("elevateIfNeeded").value_or(true);
  return answer_after_sync(ctx, [update = std::move(*update), allow_elevation](SyncOutcome sync,
                                                                              const SyncCaller& caller) -> Answer {
    if (!sync) return std::unexpected(std::move(sync.error()));
    add_rule_hint(update, *sync);
    continue_sync_in_background(caller, allow_elevation, *sync);
    return "[" + to_json(update.rule) + "," + to_json(*sync) + "]";
  });
}

Answer delete_app_firewall_rule(CommandContext& ctx, const Args& args) {
  storage::Storage& store = *ctx.db;
  const auto id = args.text("id");
  const auto name = args.text("processName");
  const auto path = args.text("executablePath");

  storage::StorageResult<std::optional<AppFirewallRule>> deleted;
  if (id && !text::trim(*id).empty()) {
    // Ids are stored lower-cased and the interface sends them back as it
    // received them, so the id is matched exactly.
    deleted = storage::delete_firewall_rule(store, *id);
  } else if (name && !text::trim(*name).empty()) {
    deleted = storage::delete_app_rule(store, text::trim(*name), view_of(path));
  } else {
    return std::unexpected("rule id or process_name required");
  }
  if (!deleted) return storage_error_text(deleted.error());

  const bool allow_elevation = args.flag("elevateIfNeeded").value_or(true);
  const auto& rule = *deleted;
  if (!rule) {
    FirewallSyncResult result{FirewallSyncState::DryRun, std::string(kNothingToClear)};
    continue_sync_in_background(ctx, allow_elevation, result);
    return to_json(result);
  }
  const std::int64_t now = firewall_now_ms(*ctx.machine->firewall);
  if (auto audited = record_firewall_audit(store, now, "app_rule_deleted", kClearedDetail, rule->process_name,
                                           rule->executable_path);
      !audited) {
    return std::unexpected(std::move(audited.error()));
  }
  return answer_after_sync(ctx, [allow_elevation](SyncOutcome sync, const SyncCaller& caller) -> Answer {
    if (!sync) return std::unexpected(std::move(sync.error()));
    continue_sync_in_background(caller, allow_elevation, *sync);
    return to_json(*sync);
  });
}

}  // namespace pelvorn::commands
