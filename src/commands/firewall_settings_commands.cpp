// The firewall policy's mode and profile: setting both at once, and leaving
// lockdown.

#include <array>
#include <optional>

#include "commands/bodies.hpp"
#include "commands/firewall_settings.hpp"
#include "commands/firewall_sync.hpp"
#include "storage/firewall.hpp"

namespace pelvorn::commands {

namespace {

// Exactly one of the enumeration's stored texts (case-sensitive, untrimmed).
template <class Enum, std::size_t N>
std::optional<Enum> from_exact_stored(std::string_view text, const std::array<Enum, N>& values) {
  for (Enum v : values) {
    if (stored_text(v) == text) return v;
  }
  return std::nullopt;
}

// A mode missing from this list would be refused by set_firewall_settings as invalid, so a new
// enumerator has to be added here too.
constexpr std::array kModes{FirewallMode::AllowAll, FirewallMode::ClickToBlock, FirewallMode::AskToConnect,
                            FirewallMode::Lockdown};
// Lockdown is a profile as well as a mode, and the two are set independently; leave_lockdown looks
// at the mode alone.
constexpr std::array kProfiles{FirewallProfile::Home, FirewallProfile::Public, FirewallProfile::Lockdown};

// Writes the settings and audits the change; the sync comes after.
std::expected<void, std::string> change_policy(storage::Storage& store, const FirewallServices& services,
                                               const FirewallSettings& settings, std::string_view action,
                                               std::string_view detail) {
  // The save goes first, so a failed write leaves no audit entry for a change that never happened.
  // If the audit fails instead, the caller gets an error although the new settings are already
  // stored.
  if (auto saved = storage::save_firewall_settings(store, settings); !saved) {
    return std::unexpected(storage::format_storage_error(saved.error()));
  }
  return record_firewall_audit(store, firewall_now_ms(services), action, detail);
}

}  // namespace

std::expected<void, std::string> leave_lockdown(storage::Storage& store, const FirewallServices& services) {
  auto current = storage::load_firewall_settings(store);
  if (!current) return std::unexpected(storage::format_storage_error(current.error()));
  // After a successful exit the stored mode is AllowAll, so a repeated call ends here and adds no
  // second audit entry.
  if (current->mode != FirewallMode::Lockdown) return std::unexpected(std::string(kNotInLockdown));
  return change_policy(store, services, {FirewallMode::AllowAll, current->profile}, "lockdown_exited",
                       "mode=allow_all (recovery from lockdown)");
}

void exit_firewall_lockdown(storage::StorageHandle store, std::shared_ptr<const FirewallServices> services,
                            std::function<void(std::expected<FirewallSyncResult, std::string>)> done) {
  if (auto left = leave_lockdown(*store, *services); !left) {
    done(std::unexpected(std::move(left.error())));
    return;
  }
  // The callback is passed without a move because the failure branch still has to call it. The
  // store and services can be moved, as leave_lockdown was their last use here. When queueing
  // fails, lockdown has already been left and only the sync is missing.
  if (!queue_firewall_sync({nullptr, std::move(store), std::move(services)}, done)) {
    done(std::unexpected(std::string("firewall sync could not be started")));
  }
}

Answer set_firewall_settings(CommandContext& ctx, const Args& args) {
  const std::string mode_text = args.text("mode").value_or("");
  const std::string profile_text = args.text("profile").value_or("");
  const auto mode = from_exact_stored(mode_text, kModes);
  if (!mode) return std::unexpected("invalid firewall mode: " + mode_text);
  // Both texts are matched before anything is written, so a valid mode with an invalid profile
  // changes nothing.
  const auto profile = from_exact_stored(profile_text, kProfiles);
  if (!profile) return std::unexpected("invalid firewall profile: " + profile_text);

  const FirewallSettings settings{*mode, *profile};
  // The request's own texts can go into the audit detail, since the exact match has proved them
  // equal to the stored forms.
  const std::string detail = "mode=" + mode_text + " profile=" + profile_text;
  auto changed = change_policy(*ctx.db, *ctx.machine->firewall, settings, "settings_changed", detail);
  if (!changed) return std::unexpected(std::move(changed.error()));
  // No background sync here: the page offers the helper start on its own.
  return answer_after_sync(ctx, [settings](SyncOutcome synced, const SyncCaller&) -> Answer {
    // A failed sync rejects the invoke even though the policy is already saved and audited.
    if (!synced) return std::unexpected(std::move(synced.error()));
    // The answer is a two-element JSON array, the settings first and the sync result second.
    return "[" + to_json(settings) + "," + to_json(*synced) + "]";
  });
}

Answer exit_lockdown(CommandContext& ctx, const Args&) {
  // A refusal or storage error is answered at once, with no sync requested.
  if (auto left = leave_lockdown(*ctx.db, *ctx.machine->firewall); !left) {
    return std::unexpected(std::move(left.error()));
  }
  return answer_after_sync(ctx, [](SyncOutcome synced, const SyncCaller&) -> Answer {
    if (!synced) return std::unexpected(std::move(synced.error()));
    return to_json(*synced);
  });
}

}  // namespace pelvorn::commands
