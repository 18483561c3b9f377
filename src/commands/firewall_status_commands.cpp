// The firewall's state in one record: the stored policy, the paths that
// could enforce it, the system firewall's profiles and how the last sync
// went. The helper's and the service's part is what the helper watch last
// saw (it never waits for either), the rest is read on every call.

#include "commands/bodies.hpp"
#include "commands/firewall_sync.hpp"
#include "core/text.hpp"
#include "platform/system_name.hpp"
#include "storage/firewall.hpp"

namespace pelvorn::commands {

namespace {

constexpr std::string_view kNotKnownYet = "not known yet";
constexpr std::string_view kHelperNotKnownYet = "Helper: not known yet";
constexpr std::string_view kServiceNotKnownYet = "Service: not known yet";
constexpr std::string_view kSyncWaitingOnHelper = "A sync is waiting on the helper";

}  // namespace

Answer get_firewall_status(CommandContext& ctx, const Args&) {
  storage::Storage& store = *ctx.db;
  const FirewallServices& services = *ctx.machine->firewall;

  auto settings = storage::load_firewall_settings(store);
  if (!settings) return storage_error_text(settings.error());
  auto rule_count = storage::count_firewall_rules(store);
  if (!rule_count) return storage_error_text(rule_count.error());

  FirewallStatus status;
  status.platform = platform::system_id();
  status.mode = settings->mode;
  status.profile = settings->profile;
  status.rule_count = static_cast<std::uint64_t>(std::max<std::int64_t>(0, *rule_count));
  status.is_elevated = services.enforcement.is_elevated();
  const helper_client::HelperReading seen = services.helper_watch->reading();
  status.helper_available = seen.helper_available;
  // A service manager that cannot be asked leaves the state empty; one not
  // asked yet says so.
  if (const auto& service = seen.service) {
    status.service_state = service->state;
    status.service_installed = service->installed;
    status.service_running = service->running;
  } else if (!seen.service_known) {
    status.service_state = std::string(kNotKnownYet);
  }
  const WindowsFirewallProfiles profiles{services.profile_enabled("DomainProfile"),
                                         services.profile_enabled("StandardProfile"),
                                         services.profile_enabled("PublicProfile")};
  status.windows_firewall = profiles;

  // The recorded outcome counts only while some path could enforce it.
  if (status.helper_available || status.is_elevated) {
    auto ok = storage::get_meta(store, kLastSyncOkKey);
    if (!ok) return storage_error_text(ok.error());
    status.sync_state = *ok == "1" ? FirewallSyncState::Synced : FirewallSyncState::DryRun;
    // The domain profile does not count.
    status.enforcement_ready = profiles.private_enabled.value_or(false) || profiles.public_enabled.value_or(false);
  }

  auto last_ms = storage::get_meta(store, kLastSyncMsKey);
  if (!last_ms) return storage_error_text(last_ms.error());
  if (*last_ms) status.last_sync_at = text::parse_i64(**last_ms);
  auto last_message = storage::get_meta(store, kLastSyncMessageKey);
  if (!last_message) return storage_error_text(last_message.error());
  status.last_sync_message = std::move(*last_message);
  // What the watch has not read yet, and a sync handed to the helper that
  // has not come back, are said before the last sync's message (the line
  // the pages show as it is).
  std::string notes;
  const auto note = [&](std::string_view text) { notes += (notes.empty() ? "" : "; ") + std::string(text); };
  if (!status.is_elevated && services.syncs.unanswered() > 0) {
    note(kSyncWaitingOnHelper);
  } else if (!status.is_elevated && !seen.helper_known) {
    note(kHelperNotKnownYet);
  }
  if (!seen.service_known) note(kServiceNotKnownYet);
  if (!notes.empty()) {
    status.last_sync_message =
        status.last_sync_message ? notes + " \u2014 " + *status.last_sync_message : std::move(notes);
  }

  return to_json(status);
}

Answer get_firewall_settings(CommandContext& ctx, const Args&) {
  return json_or_error(storage::load_firewall_settings(*ctx.db));
}

}  // namespace pelvorn::commands
