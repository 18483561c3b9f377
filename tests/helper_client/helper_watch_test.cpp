// The helper watch answers at once from what it last saw, and keeps that
// fresh with one look at a time in the background.

#include "helper_client/helper_watch.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace pelvorn::helper_client {
namespace {

using namespace std::chrono_literals;

class HelperWatchTest : public ::testing::Test {
 protected:
  HelperProbes probes() {
    return {
        .ping =
            [this] {
              ++pings_;
              return helper_up_;
            },
        .query_service = [this]() -> std::expected<HelperServiceState, std::string> {
          if (service_error_) return std::unexpected(*service_error_);
          return service_;
        },
        .spawn_thread =
            [this](std::string_view name, std::function<void()> body) {
              names_.emplace_back(name);
              if (spawn_fails_) return false;
              looks_.push_back(std::move(body));  // run when the test says
              return true;
            },
        .now = [this] { return now_; },
    };
  }
  void run_looks() {
    auto looks = std::move(looks_);
    looks_.clear();
    for (auto& look : looks) look();
  }

  bool helper_up_ = false;
  HelperServiceState service_{"running", true, true};
  std::optional<std::string> service_error_;
  bool spawn_fails_ = false;
  int pings_ = 0;
  Clock::time_point now_{};
  std::vector<std::string> names_;
  std::vector<std::function<void()>> looks_;
};

TEST_F(HelperWatchTest, AnswersAtOnceAndLooksOnceAtATimeWhenTheReadingIsStale) {
  const HelperWatch watch(probes(), 3s);
  // Nothing seen yet: the answer does not wait for the look it starts.
  auto first = watch.reading();
  EXPECT_FALSE(first.helper_available);
  EXPECT_EQ(first.service, std::nullopt);
  EXPECT_EQ(names_, std::vector<std::string>{std::string(kHelperWatchThreadName)});
  EXPECT_EQ(pings_, 0);
  // While that look runs, reads start no other.
  now_ += 10s;
  (void)watch.reading();
  EXPECT_EQ(names_.size(), 1u);

  helper_up_ = true;
  run_looks();
  auto seen = watch.reading();
  EXPECT_TRUE(seen.helper_available);
  EXPECT_EQ(seen.service, service_);
  EXPECT_EQ(names_.size(), 1u) << "fresh: no look";

  // Stale again: the old reading is answered and one look starts.
  now_ += 3s;
  helper_up_ = false;
  service_error_ = "OpenSCManagerW: denied";
  EXPECT_TRUE(watch.reading().helper_available);
  EXPECT_EQ(names_.size(), 2u);
  run_looks();
  seen = watch.reading();
  EXPECT_FALSE(seen.helper_available);
  EXPECT_EQ(seen.service, std::nullopt) << "a failed query leaves the state unknown";
}

TEST_F(HelperWatchTest, EveryExchangeWithTheHelperCountsAtOnce) {
  const HelperWatch watch(probes(), 3s);
  (void)watch.reading();
  run_looks();
  EXPECT_FALSE(watch.reading().helper_available);
  watch.note_exchange(true);
  EXPECT_TRUE(watch.reading().helper_available);
  watch.note_exchange(false);
  EXPECT_FALSE(watch.reading().helper_available);
  EXPECT_EQ(pings_, 1);
}

TEST_F(HelperWatchTest, ALookThatCannotStartIsTriedAgainByTheNextRead) {
  spawn_fails_ = true;
  const HelperWatch watch(probes(), 3s);
  (void)watch.reading();
  (void)watch.reading();
  EXPECT_EQ(names_.size(), 2u);
  spawn_fails_ = false;
  (void)watch.reading();
  run_looks();
  EXPECT_EQ(pings_, 1);
}

// The pipe client tells the watch about each exchange, answered or not.
TEST_F(HelperWatchTest, APipeClientObservedByTheWatchReportsEachExchange) {
  auto watch = std::make_shared<const HelperWatch>(probes(), 3s);
  PipeClientOptions o;
  o.connect = [](const std::string&, std::chrono::milliseconds)
      -> std::expected<std::unique_ptr<platform::PipeConnection>, std::string> {
    return std::unexpected(std::string("elevated helper not running"));
  };
  PipeClient client(o);
  observe_exchanges(client, watch);
  watch->note_exchange(true);
  EXPECT_FALSE(client.ping());
  EXPECT_FALSE(watch->reading().helper_available);
}

}  // namespace
}  // namespace pelvorn::helper_client
