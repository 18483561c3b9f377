#include "commands/firewall_sync.hpp"

#include <algorithm>

#include "alerts/alert_raising.hpp"
#include "core/json_writer.hpp"
#include "storage/firewall.hpp"
#include "storage/storage_error.hpp"

namespace pelvorn::commands {

namespace {

std::unexpected<std::string> store_failure(const storage::StorageError& e) {
  return std::unexpected(storage::format_storage_error(e));
}

}  // namespace

std::int64_t firewall_now_ms(const FirewallServices& services) {
  return std::max<std::int64_t>(0, services.now_ms());
}

std::expected<void, std::string> record_firewall_audit(storage::Storage& store, std::int64_t timestamp,
                                                       std::string_view action, std::string_view detail,
                                                       std::optional<std::string> process_name,
                                                       std::optional<std::string> executable_path) {
  auto entry = storage::append_firewall_audit(store, timestamp, action, detail, process_name, executable_path);
  if (!entry) return store_failure(entry.error());
  (void)alerts::raise_firewall_alert(store, static_cast<std::uint64_t>(*entry), timestamp, action, detail,
                                     std::move(process_name), std::move(executable_path));
  return {};
}

std::string helper_start_failed_message(std::string_view error) {
  return "Could not start elevated helper (" + std::string(error) +
         "). Open Firewall \u2192 start helper or install the service.";
}

std::expected<FirewallSyncResult, std::string> run_firewall_sync(storage::Storage& store,
                                                                 const FirewallServices& services) {
  auto settings = storage::load_firewall_settings(store);
  if (!settings) return store_failure(settings.error());
  auto rules = storage::load_firewall_rules(store, kSyncRuleLimit);
  if (!rules) return store_failure(rules.error());

  FirewallSyncResult result = helper_client::apply_firewall_policy(services.enforcement, *settings, *rules);

  const std::int64_t now = firewall_now_ms(services);
  const bool synced = result.sync_state == FirewallSyncState::Synced;
  const std::pair<std::string_view, std::string> meta[] = {
      {kLastSyncMsKey, std::to_string(now)},
      {kLastSyncOkKey, synced ? "1" : "0"},
      {kLastSyncMessageKey, result.message},
  };
  for (const auto& [key, value] : meta) {
    if (auto written = storage::upsert_meta(store, key, value); !written) return store_failure(written.error());
  }
  if (!synced) return result;

  const std::string_view action = services.enforcement.is_elevated() ? "windows_sync" : "windows_sync_via_helper";
  if (auto recorded = record_firewall_audit(store, now, action, result.message); !recorded) {
    return std::unexpected(std::move(recorded.error()));
  }
  return result;
}

std::expected<FirewallSyncResult, std::string> run_firewall_sync(const CommandContext& ctx) {
  return run_firewall_sync(*ctx.db, *ctx.machine->firewall);
}

void continue_sync_in_background(const CommandContext& ctx, bool allow_elevation, FirewallSyncResult& result) {
  // Only a sync that did not reach the firewall (no elevation, no helper)
  // can come out differently once a helper is up; a dry run reports errors
  // of the firewall itself, which another run repeats.
  if (!allow_elevation || result.sync_state != FirewallSyncState::PendingElevation) return;
  spawn_firewall_sync(ctx);
  result.message += kBackgroundSyncSuffix;
}

void spawn_firewall_sync(const CommandContext& ctx) {
  const auto& services = ctx.machine->firewall;
  (void)services->spawn_thread(kSyncThreadName, [app = ctx.app, store = ctx.db, services]() mutable {
    firewall_sync_thread(std::move(app), std::move(store), std::move(services));
  });
}

void firewall_sync_thread(platform::AppHandle app, storage::StorageHandle store,
                          std::shared_ptr<const FirewallServices> services) {
  FirewallSyncResult result;
  if (auto up = helper_client::HelperLauncher(services->launch).ensure_helper_running(); !up) {
    result = {FirewallSyncState::PendingElevation, helper_start_failed_message(up.error())};
  } else if (auto synced = run_firewall_sync(*store, *services)) {
    result = std::move(*synced);
  } else {
    result = {FirewallSyncState::DryRun, std::move(synced.error())};
  }
  store.reset();
  services.reset();
  if (app) app->emit(kSyncFinishedEvent, to_json(result));
}

}  // namespace pelvorn::commands
