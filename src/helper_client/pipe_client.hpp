#pragma once
// `pelvorn`'s end of the helper pipe: one request and one answer per
// connection, and the operations built on that exchange (ping, sync, wait
// until the helper answers, ask a running helper to end).
//
// The client keeps no state between calls and takes no lock: every request
// opens its own connection, so calls from several threads only queue at the
// pipe (each waiting at most the busy wait for a free instance).
//
// Deadlines: connecting waits at most the busy wait (5 s; "elevated helper
// busy: ..." when it runs out, "elevated helper not running" when no helper
// listens); writing the request at most 5 s; the answer to a ping or
// shutdown at most 15 s (the helper reads each client's request as it
// arrives, giving a silent client 3 s from its connect, and answers the
// requests in the order the clients connected: only the ones that connected
// first, such as a sync, come before it), the answer to a sync at
// most 120 s (a sync may run the firewall tool many times). A deadline that
// passes fails the exchange with "WriteFile: timed out" or "ReadFile: timed
// out".

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ipc/messages.hpp"
#include "platform/pipe.hpp"

namespace pelvorn::helper_client {

using Clock = std::chrono::steady_clock;

// What the client reaches outside itself; the defaults are the machine's.
struct PipeClientOptions {
  std::string address = platform::default_pipe_address();
  std::chrono::milliseconds busy_wait{5000};
  std::chrono::milliseconds write_limit{5000};
  std::chrono::milliseconds answer_limit{15000};
  std::chrono::milliseconds sync_answer_limit{120000};
  std::function<std::expected<std::unique_ptr<platform::PipeConnection>, std::string>(
      const std::string& address, std::chrono::milliseconds busy_wait)>
      connect = platform::connect_pipe;
  std::function<Clock::time_point()> now = Clock::now;
  std::function<void(std::chrono::milliseconds)> sleep;  // default: the calling thread sleeps
  // Told after every exchange whether the helper answered (a decoded
  // response, whatever it says) or not; may be empty.
  std::function<void(bool answered)> observe;
};

class PipeClient {
 public:
  explicit PipeClient(PipeClientOptions options = {});

  // One exchange on a fresh connection: "elevated helper not running" when
  // no server listens, "elevated helper busy: ..." when none is free within
  // the busy wait, the connection's own failure
  // texts, then those of the frame writer and reader and of the response
  // decoding. The connection is closed on every path.
  std::expected<ipc::HelperResponse, std::string> request(const ipc::HelperRequest& request) const;

  // Success when the helper answers ok; its error text, or "helper ping
  // failed" when it gives none.
  std::expected<void, std::string> ping() const;

  // The helper's sync result, whatever its state. "helper returned ok
  // without result", the helper's error text or "helper sync failed".
  std::expected<FirewallSyncResult, std::string> sync(const FirewallSettings& settings,
                                                       const std::vector<AppFirewallRule>& rules) const;

  // Pings every 200 ms until one succeeds (true) or the limit has passed
  // (false). A ping started before the deadline counts even when it ends
  // after it.
  bool wait_for(std::chrono::milliseconds limit) const;

  // While a helper answers a ping, sends it a shutdown request and pauses
  // 250 ms; at most 16 times. A helper that refuses the shutdown (only an
  // administrator may stop it) is not asked again.
  void stop_existing() const;

  const PipeClientOptions& options() const { return options_; }

 private:
  std::expected<ipc::HelperResponse, std::string> exchange(const ipc::HelperRequest& request) const;

  PipeClientOptions options_;
};

inline constexpr int kStopAttempts = 16;
inline constexpr std::chrono::milliseconds kPingInterval{200};
inline constexpr std::chrono::milliseconds kStopPause{250};

}  // namespace pelvorn::helper_client
