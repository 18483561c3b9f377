// The task run time: pools that grow while work waits and stay within their
// bound, failures that come back as texts, and through the handler,
// commands that answer while slow ones are still blocked.

#include "commands/task_runtime.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>

#include "command_fixture.hpp"

namespace pelvorn::commands {
namespace {

using namespace std::chrono_literals;

// Holds whoever enters until it is opened; counts who is inside.
class Latch {
 public:
  void enter() {
    std::unique_lock lock(mutex_);
    ++inside_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
    --inside_;
  }
  void wait_inside(int n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return inside_ >= n; });
  }
  int inside() {
    std::lock_guard lock(mutex_);
    return inside_;
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int inside_ = 0;
  bool open_ = false;
};

// A failure deadline only: a run time that starves its callers would
// otherwise hang the test until CTest's time-out.
constexpr auto kStuck = 60s;

TEST(WorkerPool, EveryWaitingJobGetsAThreadUpToTheBound) {
  Latch latch;
  WorkerPool pool("pelvorn-test", 3, 30s);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.submit([&] { latch.enter(); }));
  latch.wait_inside(3);  // all three run at once: none waits behind another
  EXPECT_EQ(pool.thread_count(), 3u);

  // Past the bound a job waits its turn and runs once a thread is free.
  std::promise<void> fourth;
  ASSERT_TRUE(pool.submit([&] { fourth.set_value(); }));
  EXPECT_EQ(pool.thread_count(), 3u);
  EXPECT_EQ(latch.inside(), 3);
  latch.open();
  EXPECT_EQ(fourth.get_future().wait_for(kStuck), std::future_status::ready);
}

TEST(WorkerPool, AThrowingJobLeavesThePoolWorking) {
  WorkerPool pool("pelvorn-test", 1, 30s);
  ASSERT_TRUE(pool.submit([] { throw std::runtime_error("job failed"); }));
  ASSERT_TRUE(pool.submit([] { throw 42; }));
  std::promise<void> after;
  ASSERT_TRUE(pool.submit([&] { after.set_value(); }));
  EXPECT_EQ(after.get_future().wait_for(kStuck), std::future_status::ready);
}

TEST(WorkerPool, IdleThreadsEndAndNewWorkStartsAnother) {
  WorkerPool pool("pelvorn-test", 2, 0ms);
  for (int round = 0; round < 3; ++round) {
    std::promise<void> done;
    ASSERT_TRUE(pool.submit([&] { done.set_value(); }));
    EXPECT_EQ(done.get_future().wait_for(kStuck), std::future_status::ready) << round;
  }
  EXPECT_LE(pool.thread_count(), 2u);
}

TEST(WorkerPool, QueuedJobsStillRunWhenThePoolIsDestroyed) {
  int ran = 0;
  {
    WorkerPool pool("pelvorn-test", 1, 30s);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(pool.submit([&] { ++ran; }));
  }
  EXPECT_EQ(ran, 5);
}

TEST(TaskRuntime, BlockingFailuresComeBackAsTexts) {
  TaskRuntime runtime;
  const auto thrown = runtime.run_blocking<int>([]() -> int { throw std::runtime_error("disk gone"); });
  EXPECT_EQ(thrown, std::unexpected(std::string("blocking task failed: disk gone")));
  const auto odd = runtime.run_blocking<int>([]() -> int { throw 7; });
  EXPECT_EQ(odd, std::unexpected(std::string("blocking task failed")));
  EXPECT_EQ(runtime.run_blocking<int>([] { return 5; }), 5);
}

// An HTTP client that blocks in every request until the latch opens, then
// fails the request.
class HangingClient final : public platform::HttpClient {
 public:
  explicit HangingClient(Latch& latch) : latch_(latch) {}
  std::expected<void, platform::HttpFailure> get(const std::string&, std::span<const platform::HttpHeader>,
                                                 platform::HttpResponseSink&) override {
    latch_.enter();
    return std::unexpected(platform::HttpFailure{platform::HttpFailure::Stage::Request, "released"});
  }

 private:
  Latch& latch_;
};

class SlowCommands : public CommandTest {
 protected:
  std::future<ReplyLog::Reply> start(std::string name, std::string args = "{}") {
    auto promise = std::make_shared<std::promise<ReplyLog::Reply>>();
    auto answer = promise->get_future();
    platform::Invoke invoke{std::move(name), std::move(args), "main",
                            platform::Responder([promise](bool ok, std::string json) {
                              promise->set_value({ok, std::move(json)});
                            })};
    EXPECT_TRUE(handler_.handle(invoke));
    return answer;
  }
};

TEST_F(SlowCommands, MetricsAnswerWhileTwoUpdateChecksHang) {
  Latch latch;
  MachineServices machine;
  machine.system_metrics = [] { return metrics::SystemMetrics{1.0f, 1, 2, 50.0f, std::nullopt, std::nullopt}; };
  machine.updates.update_host = "updates.example.com";
  machine.updates.http_client = [&latch](const platform::HttpClientOptions&)
      -> std::expected<std::unique_ptr<platform::HttpClient>, std::string> {
    return std::make_unique<HangingClient>(latch);
  };
  handler_.use_machine_services(std::move(machine));

  auto first = start("check_for_update");
  auto second = start("check_for_update");
  latch.wait_inside(2);

  auto metrics = start("get_system_metrics");
  ASSERT_EQ(metrics.wait_for(kStuck), std::future_status::ready) << "metrics waited behind the update checks";
  const auto m = metrics.get();
  EXPECT_TRUE(m.ok) << m.json;
  EXPECT_EQ(latch.inside(), 2);  // both checks were still blocked when it answered

  latch.open();
  for (auto* check : {&first, &second}) {
    ASSERT_EQ(check->wait_for(kStuck), std::future_status::ready);
    const auto r = check->get();
    EXPECT_TRUE(r.ok);
    EXPECT_NE(r.json.find(R"("checkOk":false)"), std::string::npos) << r.json;
  }
}

TEST_F(SlowCommands, ABodyThatThrowsRejectsItsInvoke) {
  const auto throwing = [this](std::function<void()> thrower) {
    MachineServices machine;
    machine.updates.update_host = "updates.example.com";
    machine.updates.http_client = [thrower](const platform::HttpClientOptions&)
        -> std::expected<std::unique_ptr<platform::HttpClient>, std::string> {
      thrower();
      return std::unexpected(std::string("unreachable"));
    };
    handler_.use_machine_services(std::move(machine));
  };
  throwing([] { throw std::runtime_error("no network stack"); });
  auto r = call("check_for_update");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.json, "\"command check_for_update failed: no network stack\"");

  throwing([] { throw 1; });
  r = call("check_for_update");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.json, "\"command check_for_update failed\"");

  // The run time still serves the next command.
  MachineServices machine;
  machine.system_metrics = [] { return metrics::SystemMetrics{}; };
  handler_.use_machine_services(std::move(machine));
  EXPECT_TRUE(call("get_system_metrics").ok);
}

}  // namespace
}  // namespace pelvorn::commands
