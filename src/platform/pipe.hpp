#pragma once
// The local channel between `pelvorn` and `pelvorn-helper`: a server that
// takes one client at a time, a client that connects, and the connected
// byte stream between them.
//
// Windows: the named pipe "\\.\pipe\pelvorn-firewall-v1" (full access for
// LocalSystem and Administrators, read and write for interactive users), one
// pipe instance per accepted client, overlapped connect so that a stop wakes
// the wait; remote clients are rejected and the name must be new to the
// server (no other process may have created it first). Linux: a Unix-domain
// stream socket, by default /run/pelvorn/pelvorn-firewall-v1, mode 0600,
// owned by root or by the one account the helper serves besides root.
//
// Every connection can be given a deadline: a read or write that has not
// finished by then fails with "timed out", and a stop signal raised during
// it ends it with "stop requested".

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pelvorn::platform {

// "\\.\pipe\pelvorn-firewall-v1" on Windows, "/run/pelvorn/pelvorn-firewall-v1"
// on Linux. Tests pass a name or socket path of their own.
std::string default_pipe_address();

// A connected, blocking byte stream. Errors are the system's description of
// the failure (callers prefix the operation's name).
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Reads at most dest.size() bytes; 0 means the peer closed its end.
  virtual std::expected<std::size_t, std::string> read_some(std::span<std::uint8_t> dest) = 0;
  // Writes at most src.size() bytes and says how many went out. Writing to a
  // peer that went away is an error, never a signal.
  virtual std::expected<std::size_t, std::string> write_some(std::span<const std::uint8_t> src) = 0;
};

class StopSignal;

// The account at the other end of a connection.
struct PeerAccount {
  // Linux: the peer's user id (SO_PEERCRED). Windows: none; the pipe's
  // security descriptor already admits only the system, the administrators
  // and interactively logged-on users.
  std::optional<std::uint32_t> user_id;
  // Root, or an elevated administrator or LocalSystem on Windows.
  bool privileged = false;
};

class PipeConnection : public ByteStream {
 public:
  // Full path of the executable of the process at the other end.
  virtual std::expected<std::filesystem::path, std::string> peer_executable() = 0;
  virtual std::expected<PeerAccount, std::string> peer_account() = 0;
  // From now on every read and write ends by deadline ("timed out"), or
  // when stop is raised ("stop requested"); nullopt waits without limit.
  virtual void set_deadline(std::optional<std::chrono::steady_clock::time_point> deadline, StopSignal* stop = nullptr) {
    (void)deadline;
    (void)stop;
  }
};

inline constexpr std::string_view kTimedOut = "timed out";
inline constexpr std::string_view kStopRequested = "stop requested";

// A stop request that can be raised from any thread (on Linux also from a
// signal handler) and wakes a server waiting for a client.
class StopSignal {
 public:
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  void request() noexcept;
  bool requested() const noexcept { return flag_.load(); }
  // Clears the flag; a wait after this blocks again.
  void clear() noexcept;

  // The waitable object behind the signal (an event handle on Windows, a
  // file descriptor on Linux), for the pipe implementation.
  std::intptr_t native() const noexcept { return native_; }

 private:
  std::atomic<bool> flag_{false};
  std::intptr_t native_;
};

// Blocks until a or b is raised; returns at once when one already is.
void wait_for_either(const StopSignal& a, const StopSignal& b);

class PipeListener {
 public:
  virtual ~PipeListener() = default;
  // Waits for the next client. nullptr when the stop signal was raised
  // before a client came (also when it was already raised on entry).
  virtual std::expected<std::unique_ptr<PipeConnection>, std::string> accept(StopSignal& stop) = 0;
};

// Prepares the server side at address. client_account: the account besides
// root that may connect (Linux: the socket is handed to it; ignored on
// Windows). Errors: on Windows "pipe security descriptor: {}" and
// "CreateNamedPipeW failed" (also when another process holds the name); on
// Linux the failing step with the system's description.
std::expected<std::unique_ptr<PipeListener>, std::string> listen_pipe(
    const std::string& address, std::optional<std::uint32_t> client_account = std::nullopt);

// The effective user id of this process (Linux); none on Windows.
std::optional<std::uint32_t> current_user_id();

// The account a root process acts for (Linux): the user who started it
// through pkexec (PKEXEC_UID) or sudo (SUDO_UID); none on Windows, for root
// itself, or when neither is set.
std::optional<std::uint32_t> invoking_user_id();

inline constexpr std::string_view kHelperNotRunning = "elevated helper not running";
inline constexpr std::string_view kHelperBusy = "elevated helper busy: no free pipe instance within the wait";

// Connects to a server at address, waiting up to busy_wait for a free
// instance when the server is busy with other clients (Windows: another
// client may take the instance the wait found; the wait goes on). "elevated
// helper not running" when no server listens there, "elevated helper busy:
// ..." when one does but the wait ran out. A server run by an account other
// than the system's, the administrators' or the caller's own is refused
// with "helper pipe served by an untrusted account: {}" before anything is
// written to it (Windows: the pipe's owner; Linux: the peer's user id).
std::expected<std::unique_ptr<PipeConnection>, std::string> connect_pipe(const std::string& address,
                                                                        std::chrono::milliseconds busy_wait);

}  // namespace pelvorn::platform
