// Where the commands run: the main thread (the test's thread here) only runs
// the commands that work on windows, so a helper that never answers or a
// store another program holds never keeps a window or a store read from
// being answered; the other synchronous commands run one after another on
// the command thread, which never waits for the helper: a sync runs on its
// own worker, and the command that asked for it answers when it ends.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "fakes/fake_signature_verifier.hpp"
#include "firewall_fixture.hpp"
#include "storage/firewall.hpp"
#include "support/path_text.hpp"

#include <sqlite3.h>

namespace pelvorn::commands {
namespace {

using namespace std::chrono_literals;

// Answers of invokes sent without waiting, in the order they arrive.
class Answers {
 public:
  platform::Invoke invoke(std::string command, std::string args, std::string label) {
    return platform::Invoke{command, std::move(args), std::move(label),
                            platform::Responder([this, command](bool ok, std::string json) {
                              std::lock_guard lock(mutex_);
                              order_.push_back(command);
                              replies_[command] = {ok, std::move(json)};
                              ++counts_[command];
                              all_.push_back({ok, replies_[command].json});
                              arrived_.notify_all();
                            })};
  }
  // Generous: only a hang runs into it.
  bool wait_for(const std::string& command, std::size_t n = 1, std::chrono::seconds limit = 60s) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, limit, [&] { return counts_[command] >= n; });
  }
  bool has(const std::string& command) {
    std::lock_guard lock(mutex_);
    return replies_.contains(command);
  }
  std::size_t count(const std::string& command) {
    std::lock_guard lock(mutex_);
    return counts_[command];
  }
  ReplyLog::Reply reply(const std::string& command) {
    std::lock_guard lock(mutex_);
    return replies_.at(command);
  }
  std::vector<std::string> order() {
    std::lock_guard lock(mutex_);
    return order_;
  }
  std::vector<ReplyLog::Reply> all() {
    std::lock_guard lock(mutex_);
    return all_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::map<std::string, ReplyLog::Reply> replies_;
  std::map<std::string, std::size_t> counts_;
  std::vector<std::string> order_;
  std::vector<ReplyLog::Reply> all_;
};

// A count that tests wait on.
class Reached {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    ++n_;
    changed_.notify_all();
  }
  bool wait_for(int n, std::chrono::seconds limit = 60s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return n_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int n_ = 0;
};

class CommandThread : public FirewallCommandTest {
 protected:
  void SetUp() override {
    // As in the program: the helper watch looks on threads of its own.
    watch_in_background_ = true;
    FirewallCommandTest::SetUp();
    services_->find_process_path = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    spawn_fails_ = true;  // no background sync after this one
    // A helper that takes each sync request (and, while silent, every
    // request) and keeps the answer until the test lets it go (or, on a
    // build where the command thread waits for it, until the watchdog does,
    // so the test fails instead of hanging).
    helper_.running = true;
    helper_.handler = [this](const ipc::HelperRequest& r) -> std::optional<ipc::HelperResponse> {
      const auto* sync = std::get_if<ipc::SyncRequest>(&r);
      if (sync) {
        {
          std::lock_guard lock(sent_mutex_);
          rules_sent_.push_back(sync->rules);
        }
        syncs_reached_.add();
      }
      if (sync || silent_) (void)released_.wait_for(90s);
      return ipc::HelperResponse{true, sync ? std::optional(helper_result_) : std::nullopt, std::nullopt};
    };
  }
  void TearDown() override {
    release();
    FirewallCommandTest::TearDown();
  }

  void release() {
    std::call_once(released_once_, [this] { release_.set_value(); });
  }

  bool handle(platform::Invoke invoke) { return handler_.handle(invoke); }

  static std::string set_rule_args(const std::string& outbound = "block") {
    return R"({"processName":"tool.exe","inbound":"block","outbound":")" + outbound + R"("})";
  }

  Answers answers_;
  Reached syncs_reached_;
  std::atomic<bool> silent_ = false;
  std::mutex sent_mutex_;
  std::vector<std::vector<AppFirewallRule>> rules_sent_;
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
  std::once_flag released_once_;
};

// The ordered store reads of every window, the firewall status among them,
// are answered while the helper has not answered a sync, nor anything else.
TEST_F(CommandThread, StoreReadsOfEveryWindowAnswerWhileTheHelperNeverAnswers) {
  silent_ = true;
  seed(3);
  ASSERT_TRUE(handle(answers_.invoke("set_app_firewall_rule", set_rule_args(), "main")));
  ASSERT_TRUE(syncs_reached_.wait_for(1)) << "the sync never reached the helper";

  // The overlay's own window command runs on this thread at once.
  ASSERT_TRUE(handle(answers_.invoke("sync_notification_overlay", R"({"count":0})", "notifications")));
  EXPECT_TRUE(answers_.has("sync_notification_overlay"));
  ASSERT_TRUE(handle(answers_.invoke("get_app_version", "{}", "main")));
  ASSERT_TRUE(handle(answers_.invoke("list_connections", "{}", "widget-traffic")));
  ASSERT_TRUE(handle(answers_.invoke("get_firewall_status", "{}", "widget-security")));
  for (const char* read : {"get_app_version", "list_connections", "get_firewall_status"}) {
    ASSERT_TRUE(answers_.wait_for(read)) << read << " waited for the helper";
    EXPECT_TRUE(answers_.reply(read).ok) << read << ": " << answers_.reply(read).json;
  }
  EXPECT_EQ(answers_.reply("get_app_version").json, "\"0.1.2\"");
  EXPECT_NE(answers_.reply("list_connections").json.find("\"processName\":\"app.exe\""), std::string::npos);
  // The helper has not answered anything yet, so it is not counted as there,
  // and the status says that a sync waits on it.
  EXPECT_NE(answers_.reply("get_firewall_status").json.find("\"helperAvailable\":false"), std::string::npos)
      << answers_.reply("get_firewall_status").json;
  EXPECT_NE(answers_.reply("get_firewall_status").json.find("\"lastSyncMessage\":\"A sync is waiting on the helper"),
            std::string::npos)
      << answers_.reply("get_firewall_status").json;
  EXPECT_FALSE(answers_.has("set_app_firewall_rule")) << "the helper has not answered yet";
  // The rule itself was stored in its turn.
  EXPECT_EQ(storage::load_firewall_rules(*store_, 10).value().size(), 1u);

  // The helper answers at last: the rule's answer carries its sync.
  release();
  ASSERT_TRUE(answers_.wait_for("set_app_firewall_rule"));
  EXPECT_TRUE(answers_.reply("set_app_firewall_rule").ok) << answers_.reply("set_app_firewall_rule").json;
  EXPECT_NE(answers_.reply("set_app_firewall_rule").json.find(helper_result_.message), std::string::npos)
      << answers_.reply("set_app_firewall_rule").json;
  EXPECT_EQ(answers_.order().back(), "set_app_firewall_rule");
  // Answered: the status shows the sync's own message again, no longer the
  // wait. The service's state is read on a thread of its own, so a "not
  // known yet" of it may still stand before the message.
  ASSERT_TRUE(handle(answers_.invoke("get_firewall_status", "{}", "widget-security")));
  ASSERT_TRUE(answers_.wait_for("get_firewall_status", 2));
  const std::string status = answers_.reply("get_firewall_status").json;
  const std::string message = json_text(helper_result_.message);
  EXPECT_EQ(status.find("A sync is waiting on the helper"), std::string::npos) << status;
  EXPECT_NE(status.find(message.substr(1, message.size() - 2) + "\""), std::string::npos) << status;
}

// The security widget polls the firewall status every 12 s. With a helper
// that never answers, five minutes of it cost one background look, and the
// main window's get_app_version after each poll is answered without waiting
// behind anything.
class CommandThreadAsInTheProgram : public CommandThread {
 protected:
  void SetUp() override {
    watch_freshness_ = helper_client::kHelperReadingFreshness;
    CommandThread::SetUp();
  }
};

TEST_F(CommandThreadAsInTheProgram, TheSecurityWidgetsPollNeverHoldsOtherCommandsBehindASilentHelper) {
  silent_ = true;
  constexpr int kPolls = 25;  // 5 minutes
  for (int i = 1; i <= kPolls; ++i) {
    clock_.now_value += 12s;
    ASSERT_TRUE(handle(answers_.invoke("get_firewall_status", "{}", "widget-security")));
    ASSERT_TRUE(handle(answers_.invoke("get_app_version", "{}", "main")));
    ASSERT_TRUE(answers_.wait_for("get_app_version", i)) << "poll " << i;
    ASSERT_TRUE(answers_.wait_for("get_firewall_status", i)) << "poll " << i;
    EXPECT_NE(answers_.reply("get_firewall_status").json.find("\"helperAvailable\":false"), std::string::npos);
  }
  EXPECT_EQ(watch_looks(), 1u) << "one look waits for the helper; no other starts meanwhile";
}

TEST_F(CommandThread, AWindowCommandAnswersWhileAnotherProgramHoldsTheStore) {
  // A second connection holds the write lock, as another copy of the
  // program in the middle of a write would.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(testing::utf8_path(dir_ / "pelvorn.db").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

  ASSERT_TRUE(handle(answers_.invoke("mark_all_security_alerts_read", "{}", "main")));
  ASSERT_TRUE(handle(answers_.invoke("sync_notification_overlay", R"({"count":0})", "notifications")));
  EXPECT_TRUE(answers_.has("sync_notification_overlay"));
  EXPECT_FALSE(answers_.has("mark_all_security_alerts_read")) << "the write waits for the lock";

  ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  ASSERT_TRUE(answers_.wait_for("mark_all_security_alerts_read"));
  EXPECT_EQ(answers_.order(), (std::vector<std::string>{"sync_notification_overlay", "mark_all_security_alerts_read"}));
}

// A window's polls of one command while the command thread is held up
// queue once for each set of arguments: a call behind a queued one with the
// same arguments joins it and gets its answer; one with other arguments
// wants another answer and is queued on its own.
TEST_F(CommandThread, APollWhosePreviousCallStillWaitsJoinsItOnlyWithTheSameArguments) {
  seed(10);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(testing::utf8_path(dir_ / "pelvorn.db").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  ASSERT_TRUE(handle(answers_.invoke("mark_all_security_alerts_read", "{}", "main")));
  for (int limit : {5, 5, 1, 1, 5}) {
    ASSERT_TRUE(handle(answers_.invoke("list_connections", R"({"limit":)" + std::to_string(limit) + "}", "widget-traffic")));
  }
  // Another window's poll, and a command that is no poll, queue as before.
  ASSERT_TRUE(handle(answers_.invoke("list_connections", R"({"limit":2})", "widget-network")));
  ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);

  ASSERT_TRUE(answers_.wait_for("list_connections", 6));
  const auto all = answers_.all();
  std::vector<std::size_t> sizes;
  for (const auto& reply : all) {
    if (reply.json.starts_with("[")) {
      std::size_t records = 0;
      for (std::size_t at = reply.json.find("\"id\":"); at != std::string::npos; at = reply.json.find("\"id\":", at + 1)) {
        ++records;
      }
      sizes.push_back(records);
    }
  }
  // The widget's five calls, each with as many rows as it asked for, then the other window's.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{5, 5, 1, 1, 5, 2}));
}

// The reads that may take seconds (a history export or search over a large
// store, a long path list) run beside the command thread: while one of the
// main window holds the store, another window's commands are answered, and
// the read answers once the store is free.
TEST_F(CommandThread, ASlowReadOfOneWindowHoldsNoOtherWindowsCommands) {
  seed(3);
  // A program on disk, so that its peek looks into the store's cache.
  const auto program = dir_ / "app.exe";
  std::ofstream(program, std::ios::binary) << "MZ program";
  testing::FakeSignatureVerifier verifier;
  signature::SignatureService signatures(verifier);
  MachineServices machine;
  machine.firewall = services_;
  machine.signatures = &signatures;
  handler_.use_machine_services(std::move(machine));

  const std::pair<std::string, std::string> slow_reads[] = {
      {"export_connection_history", R"({"format":"json","limit":50000})"},
      {"search_connection_history", R"({"query":"nothing-matches"})"},
      {"peek_file_signatures", "{\"paths\":[" + json_text(testing::utf8_path(program)) + "]}"},
  };
  for (const auto& [command, args] : slow_reads) {
    SCOPED_TRACE(command);
    // Another thread in the store, as a monitor pass over 10,000
    // connections is; the slow read waits for it.
    std::promise<void> entered;
    std::promise<void> leave;
    std::thread holder([&, left = leave.get_future().share()] {
      (void)store_->read([&](const storage::StoreRead&) {
        entered.set_value();
        left.wait();
        return 0;
      });
    });
    entered.get_future().wait();
    const std::size_t versions = answers_.count("get_app_version");
    ASSERT_TRUE(handle(answers_.invoke(command, args, "main")));
    ASSERT_TRUE(handle(answers_.invoke("get_app_version", "{}", "widget-traffic")));
    const bool answered = answers_.wait_for("get_app_version", versions + 1, 10s);
    EXPECT_TRUE(answered) << "the widget waited behind the main window's read";
    EXPECT_FALSE(answers_.has(command)) << "the read is still in the store's queue";
    leave.set_value();
    holder.join();
    ASSERT_TRUE(answers_.wait_for(command));
    EXPECT_TRUE(answers_.reply(command).ok) << answers_.reply(command).json;
  }
}

// Syncs never overlap and land in the order they were asked for: each
// reads the stored policy when its turn comes, so one waiting for its turn
// stands for every later one. Those asked for while one waits (a command,
// the background sync) join it and get its answer: behind a sync that hangs,
// N changes cost two exchanges, not N.
TEST_F(CommandThread, SyncsRunOneAtATimeAndOneWaitingStandsForEveryLaterOne) {
  elevated_ = true;
  spawn_fails_ = false;
  std::mutex engine_mutex;
  int inside = 0;
  int most_inside = 0;
  std::vector<std::size_t> rules_seen;
  services_->enforcement.engine = [&](const FirewallSettings&, const std::vector<AppFirewallRule>& rules, bool) {
    {
      std::lock_guard lock(engine_mutex);
      most_inside = std::max(most_inside, ++inside);
      rules_seen.push_back(rules.size());
    }
    syncs_reached_.add();
    if (rules_seen.size() == 1) (void)released_.wait_for(90s);
    std::lock_guard lock(engine_mutex);
    --inside;
    return engine_result_;
  };
  ASSERT_TRUE(handle(answers_.invoke("set_app_firewall_rule", set_rule_args(), "main")));
  ASSERT_TRUE(syncs_reached_.wait_for(1));
  // A background sync (its helper start needs nothing when elevated), a
  // second rule and a mode change of another window while the first sync
  // runs.
  ASSERT_TRUE(handle(answers_.invoke("ensure_firewall_helper", "{}", "main")));
  ASSERT_TRUE(handle(answers_.invoke(
      "set_app_firewall_rule", R"({"processName":"other.exe","inbound":"allow","outbound":"block"})", "main")));
  ASSERT_TRUE(handle(answers_.invoke("set_firewall_settings", R"({"mode":"click_to_block","profile":"home"})",
                                     "widget-security")));
  ASSERT_TRUE(answers_.wait_for("ensure_firewall_helper"));
  for (auto until = std::chrono::steady_clock::now() + 60s;
       services_->syncs.unanswered() < 4 && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(1ms);  // polls a state, bounded only against a hang
  }
  EXPECT_EQ(services_->syncs.unanswered(), 4u);
  release();
  ASSERT_TRUE(answers_.wait_for("set_app_firewall_rule", 2));
  ASSERT_TRUE(answers_.wait_for("set_firewall_settings"));
  EXPECT_TRUE(answers_.reply("set_firewall_settings").ok) << answers_.reply("set_firewall_settings").json;
  EXPECT_TRUE(app_->wait_for_emitted(kSyncFinishedEvent, 1));
  EXPECT_EQ(services_->syncs.unanswered(), 0u);
  std::lock_guard lock(engine_mutex);
  EXPECT_EQ(most_inside, 1);
  EXPECT_EQ(rules_seen, (std::vector<std::size_t>{1, 2})) << "the second sync pushed the newest policy for all three";
}

}  // namespace
}  // namespace pelvorn::commands
