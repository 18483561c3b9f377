#include "netinfo/network_info.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "support/loopback_server.hpp"

namespace pelvorn::netinfo {
namespace {

using namespace std::chrono_literals;

// The service's world: lookups answer from queues, clocks stand still until
// moved, and started threads are held until the test runs them.
struct World {
  std::vector<std::optional<GeoLookup>> geo_answers, wan_answers;
  std::optional<std::string> local = "192.168.1.20";
  NetworkInfoService::MonotonicClock::time_point mono{};
  std::int64_t wall = 1'700'000'000'123;
  bool threads_start = true;
  std::vector<std::function<void()>> started;
  // How long "/json" takes on the monotonic clock, and the deadline each
  // lookup was given.
  std::chrono::milliseconds geo_takes{0};
  std::vector<NetworkInfoService::MonotonicClock::time_point> geo_given, wan_given;

  NetworkInfoService::Deps deps() {
    auto pop = [](std::vector<std::optional<GeoLookup>>& q) {
      if (q.empty()) return std::optional<GeoLookup>{};
      auto v = q.front();
      q.erase(q.begin());
      return v;
    };
    return {
        .fetch_geo =
            [this, pop](auto give_up) {
              geo_given.push_back(give_up);
              mono += geo_takes;
              return pop(geo_answers);
            },
        .fetch_wan =
            [this, pop](auto give_up) {
              wan_given.push_back(give_up);
              return pop(wan_answers);
            },
        .probe_local_address = [this] { return local; },
        .monotonic_now = [this] { return mono; },
        .wall_now_ms = [this] { return wall; },
        .start_thread =
            [this](std::function<void()> job) {
              if (!threads_start) return false;
              started.push_back(std::move(job));
              return true;
            },
    };
  }

  void run_started() {
    auto jobs = std::move(started);
    started.clear();
    for (auto& job : jobs) job();
  }
};

// Lets the cache go stale, runs the refresh that the next call starts and
// returns what a call then sees.
NetworkInfo refresh(World& world, NetworkInfoService& service) {
  world.mono += 600s;
  service.current_network_info();
  world.run_started();
  return service.current_network_info();
}

GeoLookup london() {
  return GeoLookup{"203.0.113.7", "London", "England", "United Kingdom", "GB", "Europe", 51.5, -0.12};
}

TEST(NetworkInfo, FirstCallAnswersAtOnceAndStartsExactlyOneRefresh) {
  World world;
  world.geo_answers = {london()};
  NetworkInfoService service(world.deps());

  const auto first = service.current_network_info();
  EXPECT_EQ(first.local_ip, "192.168.1.20");
  EXPECT_EQ(first.wan_ip, std::nullopt);
  EXPECT_EQ(first.updated_at, 1'700'000'000'123);
  EXPECT_EQ(world.started.size(), 1u);
  EXPECT_TRUE(service.refresh_running());

  service.current_network_info();  // the refresh is still on its way
  EXPECT_EQ(world.started.size(), 1u);

  world.run_started();
  EXPECT_FALSE(service.refresh_running());
  const auto filled = service.current_network_info();
  EXPECT_TRUE(world.started.empty()) << "fresh cache: no new refresh";
  EXPECT_EQ(serialize_network_info(filled),
            R"({"localIp":"192.168.1.20","wanIp":"203.0.113.7","city":"London","region":"England",)"
            R"("country":"United Kingdom","countryCode":"GB","continent":"Europe","latitude":51.5,)"
            R"("longitude":-0.12,"updatedAt":1700000000123})");
}

TEST(NetworkInfo, FailedRefreshIsRetriedOnlyFrom600WholeSecondsOn) {
  World world;  // every lookup fails
  NetworkInfoService service(world.deps());
  service.current_network_info();
  world.run_started();

  world.mono += 599s + 999ms;  // 599 whole seconds: still fresh
  EXPECT_EQ(service.current_network_info().wan_ip, std::nullopt);
  EXPECT_TRUE(world.started.empty());

  world.mono += 1ms;
  service.current_network_info();
  EXPECT_EQ(world.started.size(), 1u);
}

TEST(NetworkInfo, AddressOnlyAnswerKeepsLocationOnlyForTheSameAddress) {
  World world;
  world.geo_answers = {london(), std::nullopt, std::nullopt};
  world.wan_answers = {GeoLookup{.wan_ip = "203.0.113.7"}, GeoLookup{.wan_ip = "198.51.100.9"}};
  NetworkInfoService service(world.deps());

  EXPECT_EQ(refresh(world, service).city, "London");
  const auto same = refresh(world, service);  // "/json" failed, "/ip" gave the cached address
  EXPECT_EQ(same.city, "London");
  EXPECT_EQ(same.latitude, 51.5);
  const auto moved = refresh(world, service);  // another address: the location is gone
  EXPECT_EQ(moved.wan_ip, "198.51.100.9");
  EXPECT_EQ(moved.city, std::nullopt);
  EXPECT_EQ(moved.country_code, std::nullopt);
  EXPECT_EQ(moved.latitude, std::nullopt);
  EXPECT_EQ(moved.longitude, std::nullopt);
}

TEST(NetworkInfo, LocatedAnswerReplacesEveryFieldAndAnAddressOnlyOneIgnoresItsRegion) {
  World world;
  GeoLookup no_region = london();
  no_region.region.reset();
  no_region.city = "Leeds";
  GeoLookup region_only{.wan_ip = "198.51.100.9", .region = "Somewhere"};
  world.geo_answers = {london(), no_region, region_only};
  NetworkInfoService service(world.deps());
  refresh(world, service);
  const auto second = refresh(world, service);
  EXPECT_EQ(second.city, "Leeds");
  EXPECT_EQ(second.region, std::nullopt);
  const auto third = refresh(world, service);  // neither city nor country code: an address only
  EXPECT_EQ(third.wan_ip, "198.51.100.9");
  EXPECT_EQ(third.region, std::nullopt);
}

// "/ip" is asked with what "/json" left of the refresh's one deadline, and
// not at all once "/json" used it up; the refresh then fails like any other
// (not tried again for 600 s).
TEST(NetworkInfo, BothLookupsShareOneRefreshDeadline) {
  const std::pair<std::chrono::milliseconds, bool> cases[] = {{0ms, true}, {3s, true}, {9999ms, true},
                                                              {10s, false}, {25s, false}};
  for (const auto& [geo_takes, wan_asked] : cases) {
    SCOPED_TRACE(geo_takes.count());
    World world;
    world.geo_takes = geo_takes;
    world.wan_answers = {GeoLookup{.wan_ip = "203.0.113.7"}};
    NetworkInfoService service(world.deps());
    const auto start = world.mono;
    service.current_network_info();
    world.run_started();

    using Given = std::vector<NetworkInfoService::MonotonicClock::time_point>;
    EXPECT_EQ(world.geo_given, Given{start + 10s});
    EXPECT_EQ(world.wan_given, wan_asked ? Given{start + 10s} : Given{});
    EXPECT_EQ(service.current_network_info().wan_ip,
              wan_asked ? std::optional<std::string>("203.0.113.7") : std::nullopt);
    EXPECT_TRUE(world.started.empty()) << "the attempt counts as made";
  }
}

// The refresh over real exchanges with a loopback service that trickles its
// answers: whatever "/json" takes, both exchanges together end by the one
// deadline, and an "/ip" answer that needs longer than what is left is cut.
struct TricklingService {
  const char* name;
  std::chrono::milliseconds per_byte;
  std::string json_answer;     // "/json": never a usable lookup here
  std::size_t requests;        // exchanges begun
  bool wan_ip_found;

  friend void PrintTo(const TricklingService& c, std::ostream* os) { *os << c.name; }
};

class NetworkInfoRefresh : public ::testing::TestWithParam<TricklingService> {};

TEST_P(NetworkInfoRefresh, BothExchangesTogetherEndByTheOneDeadline) {
  const auto& c = GetParam();
  // Status line and headers are not looked at: the body starts after the
  // first empty line. At 100 ms a byte "/ip" alone takes some 1.4 s, within
  // a deadline of 2 s.
  pelvorn::testing::LoopbackServer server({c.json_answer, "\r\n\r\n203.0.113.7"});
  server.trickle(c.per_byte);
  GeoEndpoint endpoint{"127.0.0.1", server.port(), 4000ms};
  endpoint.deadline = 2000ms;
  auto deps = NetworkInfoService::Deps::system(endpoint);
  deps.probe_local_address = [] { return std::optional<std::string>{}; };
  NetworkInfoService service(std::move(deps));

  const auto began = std::chrono::steady_clock::now();
  service.network_info_refresh();
  const auto took = std::chrono::steady_clock::now() - began;

  EXPECT_EQ(server.requests().size(), c.requests);
  EXPECT_EQ(service.current_network_info().wan_ip,
            c.wan_ip_found ? std::optional<std::string>("203.0.113.7") : std::nullopt);
  EXPECT_LT(took, endpoint.deadline + 1s) << "far beyond the one deadline";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NetworkInfoRefresh,
    ::testing::Values(
        // Both answers quick: the second exchange has all the time it needs.
        TricklingService{"quick_answers", 10ms, "\r\n\r\nnot json", 2, true},
        // "/json" ends unusable after some 1.1 s: "/ip" gets the 0.9 s left
        // and is cut, where a deadline of its own would have let it finish.
        TricklingService{"second_exchange_cut", 100ms, "\r\n\r\nnot json", 2, false},
        // "/json" trickles past the deadline: "/ip" is never asked.
        TricklingService{"second_exchange_never_made", 100ms,
                         "\r\n\r\n{\"ip\":\"203.0.113.7\",\"city\":\"a city far away\"}", 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NetworkInfo, ThreadThatCannotStartLeavesNoRefreshMarkedRunning) {
  World world;
  world.threads_start = false;
  NetworkInfoService service(world.deps());
  service.current_network_info();
  EXPECT_FALSE(service.refresh_running());
  world.threads_start = true;
  service.current_network_info();
  EXPECT_EQ(world.started.size(), 1u);
}

TEST(NetworkInfo, LocalAddressLeavesOutUnspecifiedAndLoopbackAddresses) {
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {"192.168.1.20", "192.168.1.20"}, {"2001:db8::5", "2001:db8::5"}, {"0.0.0.0", std::nullopt},
      {"127.0.1.1", std::nullopt},      {"::", std::nullopt},           {"::1", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [raw, expected] : cases) EXPECT_EQ(usable_local_address(raw), expected) << raw.value_or("none");
}

TEST(NetworkInfo, JsonWritesAbsentFieldsAsNull) {
  NetworkInfo info;
  info.updated_at = 5;
  EXPECT_EQ(serialize_network_info(info),
            R"({"localIp":null,"wanIp":null,"city":null,"region":null,"country":null,"countryCode":null,)"
            R"("continent":null,"latitude":null,"longitude":null,"updatedAt":5})");
}

}  // namespace
}  // namespace pelvorn::netinfo
