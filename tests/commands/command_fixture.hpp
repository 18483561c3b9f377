#pragma once
// A command handler attached to the headless shell, a fresh store and a
// traffic sampler that tests register as shared state before they invoke.

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "commands/dispatch.hpp"
#include "fakes/fake_shell.hpp"
#include "records/connection.hpp"
#include "storage/snapshot.hpp"
#include "support/temp_dir.hpp"
#include "traffic/traffic_sampler.hpp"

namespace pelvorn::commands {

using pelvorn::testing::FakeApp;
using pelvorn::testing::ReplyLog;
using pelvorn::testing::TempDir;

class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = storage::open_database(dir_ / "pelvorn.db");
    ASSERT_TRUE(s);
    store_ = *s;
    handler_.attach(app_);
  }
  // Commands may post work to the main loop (a toast, a widget window) that
  // the test never runs; those tasks hold the app.
  void TearDown() override { app_->discard_posted(); }

  void register_store() { app_->state().manage<storage::Storage>(std::string(kDbState), store_); }
  void register_sampler() { app_->state().manage<traffic::TrafficSampler>(std::string(kSamplerState), sampler_); }

  // Lets the sampler count `down` and `up` bytes for `process_name`: two
  // passes over a snapshot of that process alone. The snapshot is left
  // empty afterwards.
  void give_traffic(const std::string& process_name, std::uint64_t down, std::uint64_t up) {
    ConnectionRecord r;
    r.id = "traffic-" + process_name;
    r.process_name = process_name;
    ASSERT_TRUE(storage::replace_live_snapshot(*store_, {r}));
    const auto pass = [&](std::uint64_t in, std::uint64_t out) {
      const std::vector<platform::InterfaceCounters> counters{{"eth0", in, out}};
      auto p = sampler_->run_pass(
          *store_, [&] { return std::expected<std::vector<platform::InterfaceCounters>, std::string>(counters); },
          1'700'000'100'000);
      ASSERT_TRUE(p) << p.error();
    };
    pass(0, 0);
    pass(down, up);
    ASSERT_TRUE(storage::replace_live_snapshot(*store_, {}));
  }

  // Invokes and waits for the one answer (asynchronous commands answer
  // from another thread).
  ReplyLog::Reply call(std::string name, std::string args = "{}") {
    auto promise = std::make_shared<std::promise<ReplyLog::Reply>>();
    auto answer = promise->get_future();
    platform::Invoke invoke{name, args, "main",
                            platform::Responder([promise](bool ok, std::string json) {
                              promise->set_value({ok, std::move(json)});
                            })};
    handled_ = handler_.handle(invoke);
    if (!handled_) return {false, "not handled"};
    return answer.get();
  }

  void seed(int n) {
    std::vector<ConnectionRecord> records;
    for (int i = 0; i < n; ++i) {
      ConnectionRecord r;
      r.id = "TCP|10.0.0.1:" + std::to_string(1000 + i) + "|1.1.1.1:443|1";
      r.timestamp = 1000 + i;
      r.process_name = "app.exe";
      r.local_ip = "10.0.0.1";
      r.remote_ip = "1.1.1.1";
      r.remote_port = 443;
      records.push_back(r);
    }
    ASSERT_TRUE(storage::replace_live_snapshot(*store_, records));
  }

  std::size_t rows_in(const std::string& json) {
    std::size_t n = 0;
    for (std::size_t p = json.find("\"id\":"); p != std::string::npos; p = json.find("\"id\":", p + 1)) ++n;
    return n;
  }

  TempDir dir_;
  storage::StorageHandle store_;
  std::shared_ptr<traffic::TrafficSampler> sampler_ = std::make_shared<traffic::TrafficSampler>();
  std::shared_ptr<FakeApp> app_ = std::make_shared<FakeApp>();
  CommandHandler handler_{std::make_shared<TaskRuntime>()};
  bool handled_ = false;
};

}  // namespace pelvorn::commands
