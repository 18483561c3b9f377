#pragma once
// What the firewall status shows of the helper and its service, known
// without waiting for either: the outcome of the last exchange with the
// helper and the service's last state, refreshed in the background. A
// reading that has grown older than its freshness starts one refresh (a
// ping and a service query, each on a thread of its own, so a helper that
// does not answer never holds back the service's state) and is answered as
// it stands; every exchange the program makes with the helper (a sync, a
// ping) counts as a fresh reading of its availability. Until a look has
// come back the reading says it does not know.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "helper_client/enforcement.hpp"
#include "helper_client/helper_launch.hpp"

namespace pelvorn::helper_client {

struct HelperReading {
  // False until a ping or another exchange with the helper has come back.
  bool helper_known = false;
  bool helper_available = false;
  // False until a service query has come back.
  bool service_known = false;
  // None while no query has answered, or when the last one failed.
  std::optional<HelperServiceState> service;
};

struct HelperProbes {
  // True when the helper answers a ping; may wait for as long as the
  // pipe's deadlines allow.
  std::function<bool()> ping;
  std::function<std::expected<HelperServiceState, std::string>()> query_service;
  // Starts a detached named thread running body; false when it could not.
  std::function<bool(std::string_view name, std::function<void()> body)> spawn_thread;
  std::function<Clock::time_point()> now = Clock::now;
};

inline constexpr std::string_view kHelperWatchThreadName = "pelvorn-helper-watch";
inline constexpr std::string_view kServiceWatchThreadName = "pelvorn-service-watch";
// How old a reading may grow before a read starts a refresh.
inline constexpr std::chrono::milliseconds kHelperReadingFreshness{3000};

class HelperWatch {
 public:
  explicit HelperWatch(HelperProbes probes, std::chrono::milliseconds freshness = kHelperReadingFreshness);

  // The last reading, at once. For each part older than the freshness (or
  // never read) whose look is not running, one starts.
  HelperReading reading() const;
  // Starts a refresh of each part whose look is not running.
  void refresh() const;
  // An exchange with the helper that came back with an answer (true) or
  // failed (false).
  void note_exchange(bool answered) const;

  // What the watch and its looks' threads share.
  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Lets every exchange of client report to watch (which it does not keep
// alive).
void observe_exchanges(PipeClient& client, const std::shared_ptr<const HelperWatch>& watch);

// The watch of the helper that launch reaches (its pipe client and service
// manager; each look on a thread of its own), with the exchanges of both
// services' clients reporting to it.
std::shared_ptr<const HelperWatch> watch_helper(EnforcementServices& enforcement, LaunchServices& launch);

}  // namespace pelvorn::helper_client
