/*
 * Answers at once from a cached public address and location, and refreshes that cache on a
 * separate thread. A call probes the local address, copies the cache under the mutex and, when the
 * cache is stale, tries to claim the running flag before starting the thread. The refresh does its
 * lookups without the mutex, takes it only to store the result, and then releases the flag.
 */
#include "netinfo/network_info.hpp"

#include "core/wall_clock.hpp"
#include "platform/sockets.hpp"
#include "platform/thread.hpp"

#ifndef PELVORN_ROUTE_PROBE_ADDRESS
#define PELVORN_ROUTE_PROBE_ADDRESS "1.1.1.1"
#endif

namespace pelvorn::netinfo {

namespace {
// Compared with ">" against an age cut to whole seconds: 599.9 seconds counts as 599 and is fresh,
// 600 is stale.
constexpr std::chrono::seconds kFreshFor{599};
constexpr std::chrono::milliseconds kProbeTimeout{250};
}  // namespace

std::string serialize_network_info(const NetworkInfo& info) { return to_json(info); }

std::optional<std::string> usable_local_address(std::optional<std::string> address) {
  if (!address || address->empty() || *address == "0.0.0.0" || address->starts_with("127.") || *address == "::" ||
      *address == "::1") {
    return std::nullopt;
  }
  return address;
}

NetworkInfoService::Deps NetworkInfoService::Deps::system(GeoEndpoint endpoint) {
  // Each lookup holds its own copy of the endpoint, so the argument need not outlive this call.
  return {
      .fetch_geo = [endpoint](MonotonicClock::time_point give_up) { return fetch_geo_info(endpoint, give_up); },
      .fetch_wan = [endpoint](MonotonicClock::time_point give_up) { return fetch_wan_ip(endpoint, give_up); },
      .probe_local_address = [] { return platform::udp_route_local_address(PELVORN_ROUTE_PROBE_ADDRESS, 80, kProbeTimeout); },
      .monotonic_now = [] { return MonotonicClock::now(); },
      .wall_now_ms = [] { return wall_clock_ms(); },
      .start_thread =
          [](std::function<void()> job) {
            return platform::spawn_detached_thread(kWanRefreshThreadName, std::move(job));
          },
      .refresh_deadline = endpoint.deadline,
  };
}

NetworkInfo NetworkInfoService::current_network_info() {
  NetworkInfo info;
  // Probed before the mutex is taken, so a slow probe does not hold up other callers or the
  // refresh.
  info.local_ip = usable_local_address(deps_.probe_local_address());

  bool stale = false;
  {
    std::lock_guard lock(mutex_);
    info.wan_ip = cache_.wan_ip;
    info.city = cache_.city;
    info.region = cache_.region;
    info.country = cache_.country;
    info.country_code = cache_.country_code;
    info.continent = cache_.continent;
    info.latitude = cache_.latitude;
    info.longitude = cache_.longitude;
    stale = !cache_.fetched_at ||
            std::chrono::duration_cast<std::chrono::seconds>(deps_.monotonic_now() - *cache_.fetched_at) > kFreshFor;
  }

  if (stale) {
    bool expected = false;
    // Of several callers that find the cache stale together, one changes the flag and starts the
    // thread; the others return the old values.
    if (refresh_running_.compare_exchange_strong(expected, true)) {
      // The job uses this object, which must therefore outlive the thread. If no thread starts,
      // the flag is reset here, or no later call could start a refresh.
      if (!deps_.start_thread([this] { network_info_refresh(); })) refresh_running_ = false;
    }
  }

  info.updated_at = deps_.wall_now_ms();
  return info;
}

void NetworkInfoService::network_info_refresh() {
  const auto give_up = deps_.monotonic_now() + deps_.refresh_deadline;
  std::optional<GeoLookup> lookup = deps_.fetch_geo(give_up);
  if (!lookup && deps_.monotonic_now() < give_up) lookup = deps_.fetch_wan(give_up);
  {
    std::lock_guard lock(mutex_);
    if (lookup) {
      // A city or a country code marks a full answer, which replaces every field, so details
      // missing from it are cleared rather than left over from an earlier place.
      if (lookup->city || lookup->country_code) {
        cache_.wan_ip = lookup->wan_ip;
        cache_.city = lookup->city;
        cache_.region = lookup->region;
        cache_.country = lookup->country;
        cache_.country_code = lookup->country_code;
        cache_.continent = lookup->continent;
        cache_.latitude = lookup->latitude;
        cache_.longitude = lookup->longitude;
      } else if (cache_.wan_ip != lookup->wan_ip) {
        // A public address alone: the location is kept only while the
        // address stays the same.
        cache_ = Cache{.wan_ip = lookup->wan_ip, .fetched_at = cache_.fetched_at};
      }
    }
    // Set after a failed lookup too, which keeps the old values but delays the next attempt by the
    // full period instead of retrying on every call.
    cache_.fetched_at = deps_.monotonic_now();
  }
  // Cleared after the time is stored; the other way round, a caller could find the flag free and
  // the cache still stale, and start a needless refresh.
  refresh_running_ = false;
}

NetworkInfo current_network_info() {
  // Never destroyed: a refresh thread may still be on its way at exit.
  static NetworkInfoService* const service = new NetworkInfoService(NetworkInfoService::Deps::system());
  return service->current_network_info();
}

}  // namespace pelvorn::netinfo
