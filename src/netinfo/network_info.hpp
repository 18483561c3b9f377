#pragma once
// The machine's addresses for the interface: the local address on the route
// to the Internet (found afresh on every call, without sending a packet) and
// the public address with its location, from a process-wide cache that a
// short-lived background thread refreshes at most once per ten minutes.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/json_record.hpp"
#include "netinfo/geo_lookup.hpp"

namespace pelvorn::netinfo {

struct NetworkInfo {
  std::optional<std::string> local_ip;
  std::optional<std::string> wan_ip;
  std::optional<std::string> city;
  std::optional<std::string> region;
  std::optional<std::string> country;
  std::optional<std::string> country_code;
  std::optional<std::string> continent;
  std::optional<double> latitude;
  std::optional<double> longitude;
  // Wall-clock time of the call (not of the lookup), ms since the epoch.
  std::int64_t updated_at = 0;
};

// Its JSON form, absent values as null.
constexpr auto json_record(json::Tag<NetworkInfo>) {
  return json::record("NetworkInfo", json::field("localIp", &NetworkInfo::local_ip),
                      json::field("wanIp", &NetworkInfo::wan_ip), json::field("city", &NetworkInfo::city),
                      json::field("region", &NetworkInfo::region), json::field("country", &NetworkInfo::country),
                      json::field("countryCode", &NetworkInfo::country_code),
                      json::field("continent", &NetworkInfo::continent),
                      json::field("latitude", &NetworkInfo::latitude),
                      json::field("longitude", &NetworkInfo::longitude),
                      json::field("updatedAt", &NetworkInfo::updated_at));
}
std::string serialize_network_info(const NetworkInfo& info);

// Gives the local address only when it is a usable one: 0.0.0.0, 127.x.x.x,
// :: and ::1 give nothing.
std::optional<std::string> usable_local_address(std::optional<std::string> address);

inline constexpr const char* kWanRefreshThreadName = "pelvorn-wan-ip";

class NetworkInfoService {
 public:
  using MonotonicClock = std::chrono::steady_clock;

  struct Deps {
    // The two lookups, each to be over by the time point it is given.
    std::function<std::optional<GeoLookup>(MonotonicClock::time_point give_up)> fetch_geo;
    std::function<std::optional<GeoLookup>(MonotonicClock::time_point give_up)> fetch_wan;
    // The raw local address of the route probe (filtered by the service).
    std::function<std::optional<std::string>()> probe_local_address;
    std::function<MonotonicClock::time_point()> monotonic_now;
    std::function<std::int64_t()> wall_now_ms;
    // Starts `job` on a detached thread; false when no thread could start.
    std::function<bool(std::function<void()> job)> start_thread;
    // Of a whole refresh, both lookups together.
    std::chrono::milliseconds refresh_deadline{10'000};

    // The machine: the geolocation service of the build at `endpoint` (its
    // deadline is the refresh's), the route probe towards the build's public
    // resolver, the system clocks and a thread named "pelvorn-wan-ip".
    static Deps system(GeoEndpoint endpoint = GeoEndpoint::service());
  };

  explicit NetworkInfoService(Deps deps) : deps_(std::move(deps)) {}

  // Never fails and never waits on the network: the local address, a copy
  // of the cache and the time of the call. When no refresh attempt has been
  // made yet, or the last one ended 600 whole seconds ago or more, and no
  // refresh runs, it starts one.
  NetworkInfo current_network_info();

  // The refresh thread's body: "/json", else "/ip", both within one
  // deadline (the second gets what the first left and is not made once
  // nothing is left, which fails the refresh); the cache is updated
  // (a public-address-only answer keeps the location when the address did
  // not change, else clears it), then the attempt's end time is recorded
  // whatever the outcome, then the running flag is cleared.
  void network_info_refresh();

  bool refresh_running() const { return refresh_running_.load(); }

 private:
  struct Cache {
    std::optional<std::string> wan_ip{}, city{}, region{}, country{}, country_code{}, continent{};
    std::optional<double> latitude{}, longitude{};
    std::optional<MonotonicClock::time_point> fetched_at{};
  };

  Deps deps_;
  std::mutex mutex_;
  Cache cache_;
  std::atomic<bool> refresh_running_{false};
};

// The process-wide service over the machine (see Deps::system).
NetworkInfo current_network_info();

}  // namespace pelvorn::netinfo
