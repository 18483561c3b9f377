#pragma once
// The step every change of the firewall policy ends in: the stored settings
// and the newest rules pushed to the system firewall (in this process when
// it is elevated, else through the helper), and the outcome recorded in the
// store. Also the background sync that first brings an elevated helper up
// (showing the elevation prompt when needed), syncs again and tells every
// window through "firewall-sync-finished".
//
// Every sync of the process runs on the firewall services' sync worker, one
// at a time and in the order asked for, and reads the stored policy when its
// turn comes; no command thread waits for one. So a sync asked for while
// another still waits for its turn joins that one and is answered with its
// outcome: behind a helper that hangs, at most one waits. A sync holds the store lock
// only for each single store call, never across the firewall work.

#include <cstdint>
#include <functional>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/dispatch.hpp"
#include "records/firewall.hpp"

namespace pelvorn::commands {

// Meta keys every sync writes, in this order.
inline constexpr std::string_view kLastSyncMsKey = "firewall_last_sync_ms";
inline constexpr std::string_view kLastSyncOkKey = "firewall_last_sync_ok";
inline constexpr std::string_view kLastSyncMessageKey = "firewall_last_sync_message";

// The newest rules by update time that take part in a sync.
inline constexpr std::int64_t kSyncRuleLimit = 500;

inline constexpr std::string_view kSyncFinishedEvent = "firewall-sync-finished";
inline constexpr std::string_view kSyncThreadName = "pelvorn-fw-sync";
inline constexpr std::string_view kBackgroundSyncSuffix =
    " \u2014 Approve UAC if prompted. Waiting for Windows Firewall update\u2026";

// Who asked for a sync: what a sync, and the background sync it may start,
// need after the command that asked has returned.
struct SyncCaller {
  platform::AppHandle app;
  storage::StorageHandle db;
  std::shared_ptr<const FirewallServices> firewall;
};
SyncCaller sync_caller(const CommandContext& ctx);

using SyncOutcome = std::expected<FirewallSyncResult, std::string>;

// The services' clock, a reading before the Unix epoch counting as 0.
std::int64_t firewall_now_ms(const FirewallServices& services);

// One entry of the firewall audit log and its alert. Only the entry's store
// error comes back; the alert's failure is dropped, and no event is emitted.
std::expected<void, std::string> record_firewall_audit(storage::Storage& store, std::int64_t timestamp,
                                                       std::string_view action, std::string_view detail,
                                                       std::optional<std::string> process_name = std::nullopt,
                                                       std::optional<std::string> executable_path = std::nullopt);

// The message of a background sync whose helper did not come up.
std::string helper_start_failed_message(std::string_view error);

// The stored policy pushed to the system firewall, the outcome recorded:
// the three meta keys always; an audit entry ("windows_sync" when elevated,
// "windows_sync_via_helper" otherwise) and its alert only when synced. A
// store error comes back as its text; what was written before it stays, and
// the firewall change has happened all the same.
std::expected<FirewallSyncResult, std::string> run_firewall_sync(storage::Storage& store,
                                                                 const FirewallServices& services);
// The same with the context's store and firewall services.
std::expected<FirewallSyncResult, std::string> run_firewall_sync(const CommandContext& ctx);

// Runs run_firewall_sync on the sync worker, after the syncs asked for
// before it, then done with its outcome there. False when the worker could
// not be started (done then never runs).
bool queue_firewall_sync(const SyncCaller& caller, std::function<void(SyncOutcome)> done);

// Runs run_firewall_sync on the sync worker in its turn and waits for it;
// for threads that may wait (a background sync).
SyncOutcome run_firewall_sync_in_turn(storage::Storage& store, const FirewallServices& services);

// What a body that ends in a sync returns once its store work is done: the
// invoke is answered, from the sync worker, with what `then` makes of the
// sync's outcome; "firewall sync could not be started" when the worker
// cannot start.
using AfterSync = std::function<Answer(SyncOutcome outcome, const SyncCaller& caller)>;
Answer answer_after_sync(CommandContext& ctx, AfterSync then);

// When elevation is allowed and the sync could not reach the firewall
// (pendingElevation: not elevated and no helper answered): starts a
// background sync and appends the waiting text to the result's message (its
// state stays). Otherwise (synced, or a dry run or unsupported answer that
// a retry would only repeat) does nothing.
void continue_sync_in_background(const SyncCaller& caller, bool allow_elevation, FirewallSyncResult& result);
void continue_sync_in_background(const CommandContext& ctx, bool allow_elevation, FirewallSyncResult& result);

// One detached "pelvorn-fw-sync" thread: helper up, sync, "firewall-sync-finished".
// A thread that cannot be started drops the request silently.
void spawn_firewall_sync(const SyncCaller& caller);
void spawn_firewall_sync(const CommandContext& ctx);

// That thread's body. A helper that does not come up gives pendingElevation
// with helper_start_failed_message and writes nothing; otherwise it waits
// for its sync's turn on the sync worker. A store error of the sync gives
// dryRun with its text. The store and the services are let go
// before the event is emitted, the application handle after it.
void firewall_sync_thread(platform::AppHandle app, storage::StorageHandle store,
                          std::shared_ptr<const FirewallServices> services);

}  // namespace pelvorn::commands
