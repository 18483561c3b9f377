#pragma once
// The helper's pipe server: one client at a time on the calling thread, one
// request and one answer per connection. Ping is answered at once, Sync runs
// the sync engine, Shutdown ends the server after its answer.
//
// Who is served: on Linux a peer of user id 0, of the server's own account,
// or of the one account the helper was installed or started for; on Windows
// whoever the pipe's security descriptor lets in. Then, as a second line,
// only a client whose executable lies in the helper's own folder. Shutdown
// is obeyed only from root or an elevated client. A Sync may carry at most
// the 500 rules the program sends.
//
// The queue: clients are taken as they connect, and up to 32 deliver their
// requests at the same time, each within 3 s of its connect; the requests
// are then answered one at a time in the order their clients were taken
// (not the order their reads ended), so syncs never overlap and a sync made
// later is applied later. Silent or slow clients therefore hold up the ones
// behind them by 3 s in all, not 3 s each. A ping needs no order: it is
// answered as soon as it is read, whoever was taken before it.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/messages.hpp"
#include "platform/pipe.hpp"

namespace pelvorn::ipc {

// The firewall sync behind a Sync request. A value is answered {ok true,
// result} whatever its state; an error text {ok false, error}.
using SyncEngine = std::function<std::expected<FirewallSyncResult, std::string>(
    const FirewallSettings&, const std::vector<AppFirewallRule>&)>;

// The program sends the newest 500 rules; a request with more is refused.
inline constexpr std::size_t kMaxSyncRules = 500;
// Time a client has to deliver its whole request after it connected, and
// to take its answer.
inline constexpr std::chrono::milliseconds kRequestReadLimit{3000};
inline constexpr std::chrono::milliseconds kAnswerWriteLimit{3000};
// Clients whose requests are read at the same time; one more waits until a
// place is free (in the system's queue, its time counted from being taken).
inline constexpr std::size_t kMaxReadingClients = 32;

inline constexpr std::string_view kShutdownRefused = "shutdown refused: only an administrator may stop the helper";
// "sync request refused: {n} rules, at most 500 are accepted".
std::string too_many_rules_text(std::size_t rules);

struct PipeServerOptions {
  // true for "--serve": the process must be elevated. false in the service.
  bool console = true;
  std::string pipe_address;          // default: platform::default_pipe_address()
  std::string instance_lock;         // default: platform::default_instance_lock_name()
  std::filesystem::path own_folder;  // default: the running executable's folder
  std::filesystem::path log_file;    // default: helper_log_path()
  // The account besides root (and the server's own) that may connect
  // (Linux); the installer or starter of the helper.
  std::optional<std::uint32_t> served_account;
  std::chrono::milliseconds request_limit = kRequestReadLimit;
  std::function<bool()> is_elevated; // default: platform::is_elevated
  // One console line (without its line feed); default: standard error.
  std::function<void(std::string_view)> print;
  // Called once the pipe is listening and clients can connect (tests wait
  // for it); may be empty.
  std::function<void()> on_listening;
};

// Serves until a stop request (seen before each wait and waking it), a
// Shutdown request, or at once when another server holds the single-instance
// guard; those end with success. Errors: "pelvorn-helper must run as
// administrator", the pipe's own set-up and wait failures.
// In console mode the stop signal is cleared when listening starts; a
// service clears it itself before it can receive a stop control.
std::expected<void, std::string> run_pipe_server(PipeServerOptions options, platform::StopSignal& stop,
                                                 const SyncEngine& engine);

// Writes one line and a line feed to standard error.
void print_error_line(std::string_view line);

// Whether a client program may be served: its folder is the helper's
// (ignoring case on Windows, exactly on Linux).
bool is_trusted_client(const std::filesystem::path& client_exe, const std::filesystem::path& own_folder);

// Whether an account may talk to the helper: privileged, or (Linux) the
// server's own account or the served one. An account without a user id was
// admitted by the pipe's security descriptor.
bool is_trusted_account(const platform::PeerAccount& peer, std::optional<std::uint32_t> served_account);

enum class ClientOutcome { Served, Refused, Shutdown };

struct ClientRules {
  std::filesystem::path own_folder;
  std::optional<std::uint32_t> served_account{};
  std::chrono::milliseconds request_limit = kRequestReadLimit;
  // Ends a read or write in progress when raised.
  platform::StopSignal* stop = nullptr;
};

// A request read from a client that passed the checks: the account, and
// the request or the text of what went wrong reading it.
struct TakenRequest {
  platform::PeerAccount account;
  std::expected<HelperRequest, std::string> request;
};

// The account and program checks, then one request read by deadline (the
// client's connect plus the request limit). None when the client is
// refused: nothing was read and nothing is to be answered.
std::optional<TakenRequest> take_request(platform::PipeConnection& connection, const ClientRules& rules,
                                         std::chrono::steady_clock::time_point deadline);

// Answers a taken request: runs the engine for a Sync (its log line goes to
// log), writes the answer within the answer limit.
ClientOutcome answer_request(platform::PipeConnection& connection, TakenRequest taken, const SyncEngine& engine,
                             const std::function<void(std::string_view)>& log, platform::StopSignal* stop);

// Things handed out in the order they were numbered, however their work
// ends: number() gives each its turn as it is taken, done() hands in what
// its work gave (none: nothing to hand out), and next() gives the one whose
// turn it is once its work is done, passing over those that gave nothing.
// Not locked: its owner's lock guards it.
template <class Item>
class InTurn {
 public:
  std::uint64_t number() { return taken_++; }
  void done(std::uint64_t turn, std::optional<Item> item) { finished_.emplace(turn, std::move(item)); }
  std::optional<Item> next() {
    for (auto it = finished_.find(turn_); it != finished_.end(); it = finished_.find(turn_)) {
      std::optional<Item> item = std::move(it->second);
      finished_.erase(it);
      ++turn_;
      if (item) return item;
    }
    return std::nullopt;
  }

 private:
  std::uint64_t taken_ = 0;
  std::uint64_t turn_ = 0;
  std::map<std::uint64_t, std::optional<Item>> finished_;
};

// One connection from now on: take_request, then answer_request.
ClientOutcome serve_client(platform::PipeConnection& connection, const ClientRules& rules, const SyncEngine& engine,
                           const std::function<void(std::string_view)>& log);

}  // namespace pelvorn::ipc
