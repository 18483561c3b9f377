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
              look_names_.emplace_back(name);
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
  // Runs the looks started on the thread of that name, keeping the others.
  void run_looks(std::string_view name) {
    std::vector<std::function<void()>> kept;
    std::vector<std::string> kept_names;
    std::vector<std::function<void()>> due;
    for (std::size_t i = 0; i < looks_.size(); ++i) {
      if (look_names_[i] == name) {
        due.push_back(std::move(looks_[i]));
      } else {
        kept.push_back(std::move(looks_[i]));
        kept_names.push_back(look_names_[i]);
      }
    }
    looks_ = std::move(kept);
    look_names_ = std::move(kept_names);
    for (auto& look : due) look();
  }

  bool helper_up_ = false;
  HelperServiceState service_{"running", true, true};
  std::optional<std::string> service_error_;
  bool spawn_fails_ = false;
  int pings_ = 0;
  Clock::time_point now_{};
  std::vector<std::string> names_;
  std::vector<std::function<void()>> looks_;
  std::vector<std::string> look_names_;
};

const std::vector<std::string> kBothLooks = {std::string(kHelperWatchThreadName),
                                             std::string(kServiceWatchThreadName)};

TEST_F(HelperWatchTest, AnswersAtOnceAndLooksOnceAtATimeWhenTheReadingIsStale) {
  const HelperWatch watch(probes(), 3s);
  // Nothing seen yet: the answer does not wait for the look it starts.
  auto first = watch.reading();
  EXPECT_FALSE(first.helper_known);
  EXPECT_FALSE(first.helper_available);
  EXPECT_FALSE(first.service_known);
  EXPECT_EQ(first.service, std::nullopt);
  EXPECT_EQ(names_, kBothLooks) << "one look at the helper and one at the service";
  EXPECT_EQ(pings_, 0);
  // While those looks run, reads start no other.
  now_ += 10s;
  (void)watch.reading();
  EXPECT_EQ(names_.size(), 2u);

  helper_up_ = true;
  run_looks();
  auto seen = watch.reading();
  EXPECT_TRUE(seen.helper_known);
  EXPECT_TRUE(seen.helper_available);
  EXPECT_TRUE(seen.service_known);
  EXPECT_EQ(seen.service, service_);
  EXPECT_EQ(names_.size(), 2u) << "fresh: no look";

  // Stale again: the old reading is answered and one look of each starts.
  now_ += 3s;
  helper_up_ = false;
  service_error_ = "OpenSCManagerW: denied";
  EXPECT_TRUE(watch.reading().helper_available);
  EXPECT_EQ(names_.size(), 4u);
  run_looks();
  seen = watch.reading();
  EXPECT_FALSE(seen.helper_available);
  EXPECT_EQ(seen.service, std::nullopt) << "a failed query leaves the state unknown";
  EXPECT_TRUE(seen.service_known) << "but it was asked";
}

// The service's state does not wait for a helper that takes its time to
// answer the ping (up to the pipe's deadlines): each part comes back on its
// own, and a part whose look still runs starts no other.
TEST_F(HelperWatchTest, TheServiceIsReadWithoutWaitingForThePing) {
  const HelperWatch watch(probes(), 3s);
  (void)watch.reading();
  run_looks(kServiceWatchThreadName);
  auto seen = watch.reading();
  EXPECT_TRUE(seen.service_known);
  EXPECT_EQ(seen.service, service_);
  EXPECT_FALSE(seen.helper_known) << "the ping has not come back";

  now_ += 5s;
  (void)watch.reading();
  EXPECT_EQ(names_, (std::vector<std::string>{std::string(kHelperWatchThreadName), std::string(kServiceWatchThreadName),
                                              std::string(kServiceWatchThreadName)}))
      << "a stale service reading is looked at again; the ping still runs";
  helper_up_ = true;
  run_looks(kHelperWatchThreadName);
  EXPECT_TRUE(watch.reading().helper_known);
  EXPECT_TRUE(watch.reading().helper_available);
}

TEST_F(HelperWatchTest, EveryExchangeWithTheHelperCountsAtOnce) {
  const HelperWatch watch(probes(), 3s);
  (void)watch.reading();
  run_looks();
  EXPECT_FALSE(watch.reading().helper_available);
  watch.note_exchange(true);
  EXPECT_TRUE(watch.reading().helper_known);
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
  EXPECT_EQ(names_.size(), 4u);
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
