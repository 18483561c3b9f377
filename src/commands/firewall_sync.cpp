/*
 * Pushes the stored firewall settings and rules to the system firewall and records how that went.
 * run_firewall_sync does the work; queue_firewall_sync and run_firewall_sync_in_turn put it on the
 * services' sync worker, the first handing the outcome to a callback there, the second blocking
 * its own thread. answer_after_sync builds on the queue to answer an invoke late.
 * continue_sync_in_background starts a detached thread that brings the helper up and then syncs in
 * turn. SyncCaller carries the handles this work needs after the asking command has returned.
 */
#include "commands/firewall_sync.hpp"

#include <algorithm>
#include <future>

#include "alerts/alert_raising.hpp"
#include "core/json_writer.hpp"
#include "core/visible_text.hpp"
#include "storage/firewall.hpp"
#include "storage/storage_error.hpp"

namespace pelvorn::commands {

namespace {

constexpr std::string_view kSyncNotStarted = "firewall sync could not be started";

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
  // The detail is what the audit list and the alert show; it may carry a
  // sync message from the helper's side of the pipe, so it is made visible
  // here (the one place for it; a message made visible before stays as it
  // is). The name and path fields keep the system's bytes.
  const std::string shown = text::visible(detail);
  // Name and path are passed unmoved here because the alert call below still needs them and moves
  // them out.
  auto entry = storage::append_firewall_audit(store, timestamp, action, shown, process_name, executable_path);
  // The alert carries the id of this entry, so without an entry there is no alert.
  if (!entry) return store_failure(entry.error());
  (void)alerts::raise_firewall_alert(store, static_cast<std::uint64_t>(*entry), timestamp, action, shown,
                                     std::move(process_name), std::move(executable_path));
  return {};
}

// An error of "timed out" gives "Could not start elevated helper (timed out)." followed by the
// hint.
std::string helper_start_failed_message(std::string_view error) {
  return "Could not start elevated helper (" + std::string(error) +
         "). Open Firewall \u2192 start helper or install the service.";
}

std::expected<FirewallSyncResult, std::string> run_firewall_sync(storage::Storage& store,
                                                                 const FirewallServices& services) {
  // Both loads come before the firewall call, so a store error in either one returns with the
  // firewall and the meta keys untouched.
  auto settings = storage::load_firewall_settings(store);
  if (!settings) return store_failure(settings.error());
  auto rules = storage::load_firewall_rules(store, kSyncRuleLimit);
  if (!rules) return store_failure(rules.error());

  FirewallSyncResult result = helper_client::apply_firewall_policy(services.enforcement, *settings, *rules);

  // Read after the firewall work, so the time marks the end of the sync; the meta value and the
  // audit entry share it.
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
  // A sync that did not reach Synced is still a value, not an error: callers tell it apart by
  // sync_state, and the error side is left to store failures.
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

SyncCaller sync_caller(const CommandContext& ctx) { return {ctx.app, ctx.db, ctx.machine->firewall}; }

bool queue_firewall_sync(const SyncCaller& caller, std::function<void(SyncOutcome)> done) {
  return caller.firewall->syncs.submit([store = caller.db, services = caller.firewall, done = std::move(done)]() mutable {
    SyncOutcome outcome;
    // Whatever the sync throws becomes an error outcome, so done still runs. An exception whose
    // what() is "disk full" arrives as "firewall sync failed: disk full".
    try {
      outcome = run_firewall_sync(*store, *services);
    } catch (...) {
      outcome = std::unexpected(failure_text("firewall sync failed", std::current_exception()));
    }
    // The store is let go before anyone hears of the end.
    store.reset();
    services.reset();
    done(std::move(outcome));
  });
}

// Must not be called from a job on the sync worker: the new job would queue behind the one waiting
// for it, and neither would end.
SyncOutcome run_firewall_sync_in_turn(storage::Storage& store, const FirewallServices& services) {
  std::promise<SyncOutcome> ran;
  auto outcome = ran.get_future();
  // The job borrows this frame and both arguments by reference, which is why the function waits in
  // get() instead of returning once the job is queued.
  const bool queued = services.syncs.submit([&] {
    try {
      ran.set_value(run_firewall_sync(store, services));
    } catch (...) {
      ran.set_value(std::unexpected(failure_text("firewall sync failed", std::current_exception())));
    }
  });
  // A job that was not accepted never fulfils the promise, so get() would block for good.
  if (!queued) return std::unexpected(std::string(kSyncNotStarted));
  return outcome.get();
}

Answer answer_after_sync(CommandContext& ctx, AfterSync then) {
  // Nothing is queued yet: the sync is asked for when this continuation is called with its
  // responder.
  ctx.answer_later = [caller = sync_caller(ctx), then = std::move(then)](platform::Responder responder) {
    const bool queued = queue_firewall_sync(caller, [caller, then, responder](SyncOutcome outcome) mutable {
      Answer answer;
      try {
        answer = then(std::move(outcome), caller);
      } catch (...) {
        answer = std::unexpected(failure_text("firewall sync failed", std::current_exception()));
      }
      // The job drops its own handles, and whatever then captured, before the responder hears the
      // answer.
      caller = {};
      then = nullptr;
      if (answer) {
        responder.resolve(std::move(*answer));
      } else {
        responder.reject_text(answer.error());
      }
    });
    // A refused job never runs its callback, so this is the only answer the responder gets.
    if (!queued) responder.reject_text(kSyncNotStarted);
  };
  return std::string("null");
}

void continue_sync_in_background(const SyncCaller& caller, bool allow_elevation, FirewallSyncResult& result) {
  // Only a sync that did not reach the firewall (no elevation, no helper)
  // can come out differently once a helper is up; a dry run reports errors
  // of the firewall itself, which another run repeats.
  if (!allow_elevation || result.sync_state != FirewallSyncState::PendingElevation) return;
  spawn_firewall_sync(caller);
  result.message += kBackgroundSyncSuffix;
}

void continue_sync_in_background(const CommandContext& ctx, bool allow_elevation, FirewallSyncResult& result) {
  continue_sync_in_background(sync_caller(ctx), allow_elevation, result);
}

void spawn_firewall_sync(const SyncCaller& caller) {
  const auto& services = caller.firewall;
  (void)services->spawn_thread(kSyncThreadName, [app = caller.app, store = caller.db, services]() mutable {
    firewall_sync_thread(std::move(app), std::move(store), std::move(services));
  });
}

void spawn_firewall_sync(const CommandContext& ctx) { spawn_firewall_sync(sync_caller(ctx)); }

void firewall_sync_thread(platform::AppHandle app, storage::StorageHandle store,
                          std::shared_ptr<const FirewallServices> services) {
  FirewallSyncResult result;
  // Waiting for the helper happens on this thread, before the sync joins the queue, so a slow
  // start does not hold up other syncs.
  if (auto up = helper_client::HelperLauncher(services->launch).ensure_helper_running(); !up) {
    result = {FirewallSyncState::PendingElevation, helper_start_failed_message(up.error())};
  } else {
    // This thread may wait; the sync itself takes its turn with the others.
    SyncOutcome synced = run_firewall_sync_in_turn(*store, *services);
    if (synced) {
      result = std::move(*synced);
    } else {
      // The event carries a FirewallSyncResult in either case, so the error text travels as its
      // message.
      result = {FirewallSyncState::DryRun, std::move(synced.error())};
    }
  }
  store.reset();
  services.reset();
  if (app) app->emit(kSyncFinishedEvent, to_json(result));
}

}  // namespace pelvorn::commands
