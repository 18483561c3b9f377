// get_system_metrics and get_network_addresses through the handler, over
// services the test controls: no real network, no timing.

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include "command_fixture.hpp"

namespace pelvorn::commands {
namespace {

// Both machine services are replaced by ones that read this fixture's members, so a test changes
// an answer by changing a member or by running a held job.
class SystemCommands : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    use(MachineServices{});
  }

  // Fills in only the services that the caller left empty. A test can thus break one of them and
  // keep the other working. The lambdas read metrics_ and network_ at call time, so later changes
  // to those members show without calling this again.
  void use(MachineServices machine) {
    if (!machine.system_metrics) machine.system_metrics = [this] { return metrics_; };
    if (!machine.network_info) machine.network_info = [this] { return network_.current_network_info(); };
    handler_.use_machine_services(std::move(machine));
  }

  // The address service's world: a refresh thread is held until the test
  // runs it, and the lookup answers London.
  std::vector<std::function<void()>> started_;
  // Both clocks stand still, so no cached address ages during a test and updatedAt has one known
  // value. The region is left unset in the lookup below, which is why the replies show it as null.
  netinfo::NetworkInfoService network_{{
      .fetch_geo =
          [](auto) {
            netinfo::GeoLookup l;
            l.wan_ip = "203.0.113.9";
            l.city = "London";
            l.country = "United Kingdom";
            l.country_code = "GB";
            l.continent = "Europe";
            l.latitude = 51.5;
            l.longitude = -0.125;
            return std::optional(l);
          },
      .fetch_wan = [](auto) { return std::optional<netinfo::GeoLookup>{}; },
      .probe_local_address = [] { return std::optional<std::string>("192.168.1.20"); },
      .monotonic_now = [] { return netinfo::NetworkInfoService::MonotonicClock::time_point{}; },
      .wall_now_ms = [] { return std::int64_t{1'700'000'000'123}; },
      .start_thread =
          [this](std::function<void()> job) {
            // The job is only stored and reported as started. To the service this looks like a
            // lookup that is still running, until the test calls the job.
            started_.push_back(std::move(job));
            return true;
          },
  }};
  // The fractions here, like the coordinates above, are exact in binary, so their printed form can
  // be compared as text. The last value, the adapter's load, stays empty.
  metrics::SystemMetrics metrics_{12.5f, 6'000, 8'000, 75.0f, "Adapter X", std::nullopt};
};

TEST_F(SystemCommands, MetricsAnswerTheSnapshotWithNoAdapterLoad) {
  EXPECT_EQ(call("get_system_metrics").json,
            R"({"cpuPercent":12.5,"memoryUsedBytes":6000,"memoryTotalBytes":8000,"memoryPercent":75.0,)"
            R"("gpuName":"Adapter X","gpuPercent":null})");
  // Changes the member after the handler was set up; the next call must show it, since the service
  // copies metrics_ at each request.
  metrics_.gpu_name.reset();
  EXPECT_NE(call("get_system_metrics").json.find(R"("gpuName":null,"gpuPercent":null})"), std::string::npos);
}

TEST_F(SystemCommands, AFailedMetricsTaskIsRejectedWithItsText) {
  MachineServices failing;
  // Only the metrics service throws. The reply must be an error with the exception's text, unlike
  // the address command, which answers with empty fields when its service throws.
  failing.system_metrics = []() -> metrics::SystemMetrics { throw std::runtime_error("sampler gone"); };
  use(failing);
  const auto r = call("get_system_metrics");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.json, "\"blocking task failed: sampler gone\"");
}

TEST_F(SystemCommands, MachineMetricsAreRealFigures) {
  // Goes around use() to reach the real platform services. Their figures differ between machines,
  // so the test checks only that total memory is not zero and that the adapter load is null.
  handler_.use_machine_services(MachineServices::system());
  const auto r = call("get_system_metrics");
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(r.json.find(R"("memoryTotalBytes":0,)"), std::string::npos) << r.json;
  EXPECT_NE(r.json.find(R"("gpuPercent":null})"), std::string::npos) << r.json;
}

TEST_F(SystemCommands, AddressesHaveNoPublicPartUntilTheFirstLookupEnds) {
  EXPECT_EQ(call("get_network_addresses").json,
            R"({"localIp":"192.168.1.20","wanIp":null,"city":null,"region":null,"country":null,)"
            R"("countryCode":null,"continent":null,"latitude":null,"longitude":null,"updatedAt":1700000000123})");
  // Must hold before started_.front() is used below, since front() on an empty vector is
  // undefined.
  ASSERT_EQ(started_.size(), 1u);
  // While the lookup runs, no second one starts.
  EXPECT_NE(call("get_network_addresses").json.find(R"("wanIp":null)"), std::string::npos);
  EXPECT_EQ(started_.size(), 1u);
  // Runs the held lookup on the test's own thread, so its result is in place when this returns and
  // the next call needs no waiting.
  started_.front()();
  EXPECT_EQ(call("get_network_addresses").json,
            R"({"localIp":"192.168.1.20","wanIp":"203.0.113.9","city":"London","region":null,)"
            R"("country":"United Kingdom","countryCode":"GB","continent":"Europe","latitude":51.5,)"
            R"("longitude":-0.125,"updatedAt":1700000000123})");
}

// A failure here is still a successful call: all fields are null and updatedAt is 0, so the caller
// gets an object of the usual shape.
TEST_F(SystemCommands, AFailedAddressTaskAnswersTheEmptyAddresses) {
  MachineServices failing;
  failing.network_info = []() -> netinfo::NetworkInfo { throw std::runtime_error("resolver gone"); };
  use(failing);
  const auto r = call("get_network_addresses");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.json,
            R"({"localIp":null,"wanIp":null,"city":null,"region":null,"country":null,"countryCode":null,)"
            R"("continent":null,"latitude":null,"longitude":null,"updatedAt":0})");
}

// The handler returns before the work is done, and several calls can wait
// on the blocking pool at once.
TEST_F(SystemCommands, CallsInFlightDoNotHoldTheHandler) {
  std::promise<void> release;
  // A shared future lets both blocked bodies wait for the same single release.
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> waiting{0};
  std::promise<void> all_waiting;
  MachineServices blocked;
  blocked.system_metrics = [&] {
    // Whichever body comes second sets the promise. The count reaches 2 only once, which matters
    // because setting a promise twice throws.
    if (++waiting == 2) all_waiting.set_value();
    released.wait();
    return metrics_;
  };
  blocked.network_info = [&] {
    if (++waiting == 2) all_waiting.set_value();
    released.wait();
    return network_.current_network_info();
  };
  use(blocked);

  std::vector<std::future<ReplyLog::Reply>> answers;
  for (const char* command : {"get_system_metrics", "get_network_addresses"}) {
    // The reply can come long after this loop step has ended, so the responder shares ownership of
    // the promise and keeps it alive.
    auto promise = std::make_shared<std::promise<ReplyLog::Reply>>();
    answers.push_back(promise->get_future());
    platform::Invoke invoke{command, "{}", "main", platform::Responder([promise](bool ok, std::string json) {
                              promise->set_value({ok, std::move(json)});
                            })};
    // If handle() ran the body itself, the first command would block here for good, because the
    // release comes only after the loop.
    EXPECT_TRUE(handler_.handle(invoke));
  }
  // Both bodies are inside their blocking work, neither has answered.
  all_waiting.get_future().wait();
  // A wait of zero seconds only polls, so a timeout means that no reply has been given yet.
  for (auto& a : answers) EXPECT_EQ(a.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  release.set_value();
  // Waiting for both replies also keeps the locals that the blocked bodies hold by reference alive
  // until their work is done.
  for (auto& a : answers) EXPECT_TRUE(a.get().ok);
}

}  // namespace
}  // namespace pelvorn::commands
