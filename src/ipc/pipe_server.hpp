#pragma once
// The helper's pipe server: one client at a time on the calling thread, one
// request and one answer per connection. Ping is answered at once, Sync runs
// the sync engine, Shutdown ends the server after its answer. Only a client
// whose executable lies in the helper's own folder is served.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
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

struct PipeServerOptions {
  // true for "--serve": the process must be elevated. false in the service.
  bool console = true;
  std::string pipe_address;          // default: platform::default_pipe_address()
  std::string instance_lock;         // default: platform::default_instance_lock_name()
  std::filesystem::path own_folder;  // default: the running executable's folder
  std::filesystem::path log_file;    // default: the helper log in the temporary folder
  std::function<bool()> is_elevated; // default: platform::is_elevated
  // One console line (without its line feed); default: standard error.
  std::function<void(std::string_view)> print;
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

enum class ClientOutcome { Served, Refused, Shutdown };

// One connection: the client check, one request, one answer. Sync log lines
// go to log.
ClientOutcome serve_client(platform::PipeConnection& connection, const std::filesystem::path& own_folder,
                           const SyncEngine& engine, const std::function<void(std::string_view)>& log);

}  // namespace pelvorn::ipc
