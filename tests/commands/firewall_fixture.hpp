#pragma once
// The firewall commands against fakes of everything outside the store: a
// helper at the other end of the pipe (down until something starts it), the
// sync engine, the helper's service, the elevation prompt, the system
// firewall's profiles and the clock. Background syncs run on real threads;
// tests wait for their "firewall-sync-finished" event.

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "command_fixture.hpp"
#include "commands/firewall_sync.hpp"
#include "fakes/fake_helper_pipe.hpp"
#include "fakes/fake_service_manager.hpp"
#include "firewall/sync_engine.hpp"
#include "helper_client/helper_launch.hpp"
#include "helper_client/helper_watch.hpp"
#include "platform/helper_names.hpp"
#include "platform/thread.hpp"
#include "storage/raw_access.hpp"
#include "storage/storage.hpp"

namespace pelvorn::commands {

class FirewallCommandTest : public CommandTest {
 protected:
  static inline const std::filesystem::path kFolder = std::filesystem::path("/opt") / "pelvorn";

  void SetUp() override {
    CommandTest::SetUp();
    register_store();
    helper_.running = false;
    helper_.handler = [this](const ipc::HelperRequest& r) -> std::optional<ipc::HelperResponse> {
      if (std::holds_alternative<ipc::ShutdownRequest>(r)) helper_.running = false;
      if (const auto* sync = std::get_if<ipc::SyncRequest>(&r)) {
        helper_rules_sent_.push_back(sync->rules.size());
        return ipc::HelperResponse{true, helper_result_, std::nullopt};
      }
      return ipc::HelperResponse{true, std::nullopt, std::nullopt};
    };
    services_ = std::make_shared<FirewallServices>(fake_services());
    MachineServices machine;
    machine.firewall = services_;
    handler_.use_machine_services(std::move(machine));
  }

  FirewallServices fake_services() {
    helper_client::PipeClientOptions o;
    o.connect = helper_.connector();
    o.now = clock_.now();
    o.sleep = clock_.sleep();
    const helper_client::PipeClient probe(o);
    o.observe = [this](bool answered) {
      if (watch_) watch_->note_exchange(answered);
    };
    const helper_client::PipeClient client(o);

    FirewallServices s;
    s.enforcement.client = client;
    s.enforcement.is_elevated = [this] { return elevated_; };
    s.enforcement.engine = [this](const FirewallSettings& settings, const std::vector<AppFirewallRule>& rules,
                                  bool apply) {
      engine_calls_.push_back({settings, rules, apply});
      if (!apply) {
        return FirewallSyncResult{FirewallSyncState::PendingElevation,
                                  std::string(firewall::kPendingElevationMessage)};
      }
      return engine_result_;
    };

    s.launch.client = client;
    s.launch.services = service_manager_;
    s.launch.is_elevated = [this] { return elevated_; };
    s.launch.current_executable = []() -> std::expected<std::filesystem::path, std::string> {
      return kFolder / "pelvorn";
    };
    s.launch.file_exists = [](const std::filesystem::path& p) {
      return p == kFolder / std::string(platform::helper_executable_names().front());
    };
    s.launch.run_elevated = [this](const std::filesystem::path& p,
                                   const std::string& params) -> std::expected<void, std::string> {
      elevated_starts_.push_back(p.filename().string() + " " + params);
      if (elevation_error_) return std::unexpected(*elevation_error_);
      helper_.running = true;
      return {};
    };
    s.launch.kill_processes_named = [](std::string_view) {};
    s.launch.log = [](std::string_view) {};

    s.profile_enabled = [this](std::string_view key) -> std::optional<bool> {
      auto it = profiles_.find(std::string(key));
      return it == profiles_.end() ? std::nullopt : it->second;
    };
    s.now_ms = [this] { return now_ms_++; };
    s.spawn_thread = [this](std::string_view name, std::function<void()> body) {
      spawned_.emplace_back(name);
      if (spawn_fails_) return false;
      return platform::spawn_detached_thread(name, std::move(body));
    };
    // Every read of the watch looks again, on this thread unless a test
    // wants the look in the background.
    const helper_client::HelperLauncher launcher(s.launch);
    watch_ = std::make_shared<helper_client::HelperWatch>(
        helper_client::HelperProbes{
            .ping = [probe] { return probe.ping().has_value(); },
            .query_service = [launcher] { return launcher.query_helper_service(); },
            .spawn_thread =
                [this](std::string_view name, std::function<void()> body) {
                  if (!watch_in_background_) {
                    body();
                    return true;
                  }
                  std::lock_guard lock(watch_threads_mutex_);
                  watch_look_names_.emplace_back(name);
                  watch_threads_.emplace_back(std::move(body));
                  return true;
                },
            .now = clock_.now(),
        },
        watch_freshness_);
    s.helper_watch = watch_;
    return s;
  }

  // The watch's looks in the background end before the fakes they use go.
  void TearDown() override {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(watch_threads_mutex_);
      threads.swap(watch_threads_);
    }
    for (auto& t : threads) t.join();
    CommandTest::TearDown();
  }

  // The looks at the helper (pings) started in the background.
  std::size_t watch_looks() {
    std::lock_guard lock(watch_threads_mutex_);
    return static_cast<std::size_t>(
        std::count(watch_look_names_.begin(), watch_look_names_.end(), helper_client::kHelperWatchThreadName));
  }

  // The context a body gets from the handler.
  CommandContext context() {
    CommandContext ctx;
    ctx.app = app_;
    ctx.db = store_;
    machine_.firewall = services_;
    ctx.machine = &machine_;
    return ctx;
  }

  // Waits for the n-th "firewall-sync-finished" and gives its payload.
  std::string sync_finished(std::size_t n = 1) {
    EXPECT_TRUE(app_->wait_for_emitted(kSyncFinishedEvent, n)) << "no firewall-sync-finished event";
    std::vector<std::string> payloads;
    for (const auto& e : app_->emitted()) {
      if (e.event == kSyncFinishedEvent) payloads.push_back(e.payload);
    }
    return payloads.size() >= n ? payloads[n - 1] : std::string();
  }

  std::optional<std::string> meta(std::string_view key) {
    auto v = storage::get_meta(*store_, key);
    EXPECT_TRUE(v) << storage::format_storage_error(v.error());
    return v ? *v : std::nullopt;
  }

  // Makes every write of one meta key fail.
  void refuse_meta_key(std::string_view key) {
    const std::string k(key);
    auto done = pelvorn::storage::with_raw_connection(*store_, [&](storage::Connection& c) {
      return c.execute_batch("CREATE TRIGGER refuse_insert BEFORE INSERT ON meta WHEN NEW.key = '" + k +
                    "' BEGIN SELECT RAISE(ABORT, 'meta refused'); END;"
                    "CREATE TRIGGER refuse_update BEFORE UPDATE ON meta WHEN NEW.key = '" + k +
                    "' BEGIN SELECT RAISE(ABORT, 'meta refused'); END;");
    });
    ASSERT_TRUE(done);
  }

  struct EngineCall {
    FirewallSettings settings;
    std::vector<AppFirewallRule> rules;
    bool apply;
  };

  testing::FakeHelperPipe helper_;
  testing::FakeSteadyClock clock_;
  std::shared_ptr<testing::FakeServiceManager> service_manager_ =
      std::make_shared<testing::FakeServiceManager>(helper_);
  std::shared_ptr<helper_client::HelperWatch> watch_;
  // Looks of the watch run on threads of their own (as in the program)
  // instead of on the reading thread; every read looks again unless a
  // freshness is set before SetUp.
  bool watch_in_background_ = false;
  std::chrono::milliseconds watch_freshness_{0};
  std::mutex watch_threads_mutex_;
  std::vector<std::thread> watch_threads_;
  std::vector<std::string> watch_look_names_;
  std::shared_ptr<FirewallServices> services_;
  MachineServices machine_;

  bool elevated_ = false;
  FirewallSyncResult engine_result_{FirewallSyncState::Synced, "Synced 0 app rules in process"};
  FirewallSyncResult helper_result_{FirewallSyncState::Synced, "Synced 0 app rules via helper"};
  std::optional<std::string> elevation_error_;
  std::map<std::string, std::optional<bool>> profiles_;
  std::atomic<std::int64_t> now_ms_ = 1'700'000'000'000;  // each reading one later
  bool spawn_fails_ = false;

  std::vector<EngineCall> engine_calls_;
  std::vector<std::size_t> helper_rules_sent_;
  std::vector<std::string> elevated_starts_;
  std::vector<std::string> spawned_;
};

}  // namespace pelvorn::commands
