/*
 * Keeps the last known state of the helper and its service and refreshes it on background threads.
 * reading answers from the stored values, and a look it starts usually shows in a later call. The
 * mutex in State guards the reading and both parts; the probes and the freshness are set in the
 * constructor and only read afterwards. Ping and service query run outside the lock, since they
 * may block.
 */
#include "helper_client/helper_watch.hpp"

#include <mutex>

#include "platform/thread.hpp"

namespace pelvorn::helper_client {

struct HelperWatch::State {
  HelperProbes probes;
  std::chrono::milliseconds freshness;
  mutable std::mutex mutex;
  HelperReading reading;
  // One of the two parts of a reading: when it was last read (none: never)
  // and whether a look at it runs.
  struct Part {
    std::optional<Clock::time_point> read_at;
    bool looking = false;
  };
  Part helper;
  Part service;
};

namespace {

using State = HelperWatch::State;

// Starts the look at one part unless it runs; `look` runs on its thread
// and stores what it saw under the lock.
void start_look(const std::shared_ptr<State>& state, State::Part State::*part, std::string_view thread_name,
                void (*look)(State& state)) {
  {
    std::lock_guard lock(state->mutex);
    // Test and set happen under one lock, so of two callers at once only one starts a thread.
    if ((*state.*part).looking) return;
    (*state.*part).looking = true;
  }
  // The thread holds the state alone, so the watch may go while it runs.
  const bool started = state->probes.spawn_thread(thread_name, [state, look] { look(*state); });
  // Without this reset a failed start would leave looking set, and the part would never be looked
  // at again.
  if (!started) {
    std::lock_guard lock(state->mutex);
    (*state.*part).looking = false;
  }
}

void look_at_helper(State& state) {
  const bool available = state.probes.ping();
  std::lock_guard lock(state.mutex);
  state.reading.helper_known = true;
  state.reading.helper_available = available;
  // Age counts from the end of the look, so a slow ping still gives a reading that is fresh for
  // the full period.
  state.helper.read_at = state.probes.now();
  state.helper.looking = false;
}

void look_at_service(State& state) {
  auto service = state.probes.query_service();
  std::lock_guard lock(state.mutex);
  state.reading.service_known = true;
  // A failed query replaces an earlier state with none, so an outdated state is not shown as
  // current.
  state.reading.service = service ? std::optional<HelperServiceState>(std::move(*service)) : std::nullopt;
  state.service.read_at = state.probes.now();
  state.service.looking = false;
}

}  // namespace

HelperWatch::HelperWatch(HelperProbes probes, std::chrono::milliseconds freshness)
    : state_(std::make_shared<State>()) {
  if (!probes.now) probes.now = Clock::now;
  state_->probes = std::move(probes);
  state_->freshness = freshness;
}

void HelperWatch::refresh() const {
  start_look(state_, &State::helper, kHelperWatchThreadName, look_at_helper);
  start_look(state_, &State::service, kServiceWatchThreadName, look_at_service);
}

HelperReading HelperWatch::reading() const {
  bool helper_stale = false;
  bool service_stale = false;
  {
    std::lock_guard lock(state_->mutex);
    const auto now = state_->probes.now();
    // With a freshness of 3000 ms, an age of 2999 ms is fresh and 3000 ms is stale.
    const auto stale = [&](const State::Part& p) { return !p.read_at || now - *p.read_at >= state_->freshness; };
    helper_stale = stale(state_->helper);
    service_stale = stale(state_->service);
  }
  // Started after the lock is released, because start_look takes the same non-recursive mutex.
  if (helper_stale) start_look(state_, &State::helper, kHelperWatchThreadName, look_at_helper);
  if (service_stale) start_look(state_, &State::service, kServiceWatchThreadName, look_at_service);
  std::lock_guard lock(state_->mutex);
  return state_->reading;
}

void HelperWatch::note_exchange(bool answered) const {
  std::lock_guard lock(state_->mutex);
  state_->reading.helper_known = true;
  state_->reading.helper_available = answered;
}

void observe_exchanges(PipeClient& client, const std::shared_ptr<const HelperWatch>& watch) {
  PipeClientOptions options = client.options();
  // The weak pointer lets the watch go while a client still carries this callback; later exchanges
  // then report to nobody.
  options.observe = [weak = std::weak_ptr<const HelperWatch>(watch)](bool answered) {
    if (auto w = weak.lock()) w->note_exchange(answered);
  };
  client = PipeClient(std::move(options));
}

std::shared_ptr<const HelperWatch> watch_helper(EnforcementServices& enforcement, LaunchServices& launch) {
  // Both copies are taken before the callbacks are attached below, so the watch's own pings do not
  // report through note_exchange; look_at_helper stores their outcome.
  const PipeClient probe = launch.client;
  const HelperLauncher launcher(launch);
  auto watch = std::make_shared<const HelperWatch>(HelperProbes{
      .ping = [probe] { return probe.ping().has_value(); },
      .query_service = [launcher] { return launcher.query_helper_service(); },
      .spawn_thread = platform::spawn_detached_thread,
  });
  observe_exchanges(enforcement.client, watch);
  observe_exchanges(launch.client, watch);
  return watch;
}

}  // namespace pelvorn::helper_client
