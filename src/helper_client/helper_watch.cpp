#include "helper_client/helper_watch.hpp"

#include <mutex>

#include "platform/thread.hpp"

namespace pelvorn::helper_client {

struct HelperWatch::State {
  HelperProbes probes;
  std::chrono::milliseconds freshness;
  mutable std::mutex mutex;
  HelperReading reading;
  std::optional<Clock::time_point> read_at;  // none: never read
  bool refreshing = false;
};

HelperWatch::HelperWatch(HelperProbes probes, std::chrono::milliseconds freshness)
    : state_(std::make_shared<State>()) {
  if (!probes.now) probes.now = Clock::now;
  state_->probes = std::move(probes);
  state_->freshness = freshness;
}

void HelperWatch::refresh() const {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->refreshing) return;
    state_->refreshing = true;
  }
  // The thread holds the state alone, so the watch may go while it runs.
  const bool started = state_->probes.spawn_thread(kHelperWatchThreadName, [state = state_] {
    const bool available = state->probes.ping();
    auto service = state->probes.query_service();
    std::lock_guard lock(state->mutex);
    state->reading.helper_available = available;
    state->reading.service = service ? std::optional<HelperServiceState>(std::move(*service)) : std::nullopt;
    state->read_at = state->probes.now();
    state->refreshing = false;
  });
  if (!started) {
    std::lock_guard lock(state_->mutex);
    state_->refreshing = false;
  }
}

HelperReading HelperWatch::reading() const {
  bool stale = false;
  {
    std::lock_guard lock(state_->mutex);
    stale = !state_->read_at || state_->probes.now() - *state_->read_at >= state_->freshness;
  }
  if (stale) refresh();
  std::lock_guard lock(state_->mutex);
  return state_->reading;
}

void HelperWatch::note_exchange(bool answered) const {
  std::lock_guard lock(state_->mutex);
  state_->reading.helper_available = answered;
}

void observe_exchanges(PipeClient& client, const std::shared_ptr<const HelperWatch>& watch) {
  PipeClientOptions options = client.options();
  options.observe = [weak = std::weak_ptr<const HelperWatch>(watch)](bool answered) {
    if (auto w = weak.lock()) w->note_exchange(answered);
  };
  client = PipeClient(std::move(options));
}

std::shared_ptr<const HelperWatch> watch_helper(EnforcementServices& enforcement, LaunchServices& launch) {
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
