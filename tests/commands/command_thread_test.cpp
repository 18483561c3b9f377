// Where the commands run: the main thread (the test's thread here) only runs
// the commands that work on windows, so a helper that never answers or a
// store another program holds never keeps a window or a store read from
// being answered; the other synchronous commands run one after another on
// the command thread, and a window's invokes keep their order.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "firewall_fixture.hpp"
#include "signature/signature_service.hpp"
#include "storage/firewall.hpp"
#include "storage/signature.hpp"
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
                              arrived_.notify_all();
                            })};
  }
  // Generous: only a hang runs into it.
  bool wait_for(const std::string& command, std::chrono::seconds limit = 60s) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, limit, [&] { return replies_.contains(command); });
  }
  bool has(const std::string& command) {
    std::lock_guard lock(mutex_);
    return replies_.contains(command);
  }
  ReplyLog::Reply reply(const std::string& command) {
    std::lock_guard lock(mutex_);
    return replies_.at(command);
  }
  std::vector<std::string> order() {
    std::lock_guard lock(mutex_);
    return order_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::map<std::string, ReplyLog::Reply> replies_;
  std::vector<std::string> order_;
};

class CommandThread : public FirewallCommandTest {
 protected:
  void SetUp() override {
    FirewallCommandTest::SetUp();
    services_->find_process_path = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    spawn_fails_ = true;  // no background sync after this one
    // A helper that takes the sync request and keeps the answer until the
    // test lets it go (or, on a build where the main thread waits for it,
    // until the watchdog does, so the test fails instead of hanging).
    helper_.running = true;
    helper_.handler = [this](const ipc::HelperRequest& r) -> std::optional<ipc::HelperResponse> {
      if (std::holds_alternative<ipc::SyncRequest>(r)) {
        sync_reached_.set_value();
        (void)released_.wait_for(30s);
        return ipc::HelperResponse{true, helper_result_, std::nullopt};
      }
      return ipc::HelperResponse{true, std::nullopt, std::nullopt};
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

  static std::string set_rule_args() { return R"({"processName":"tool.exe","inbound":"block","outbound":"block"})"; }

  Answers answers_;
  std::promise<void> sync_reached_;
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
  std::once_flag released_once_;
};

TEST_F(CommandThread, AWindowCommandAndAStoreReadAnswerWhileTheHelperNeverAnswers) {
  // A file whose signature the store has cached.
  const auto file = dir_ / "cached.exe";
  std::ofstream(file, std::ios::binary) << "MZ cached";
  const std::string path = testing::utf8_path(file);
  const auto stamp = signature::read_file_stamp(path);
  ASSERT_TRUE(stamp);
  SignatureInfo cached;
  cached.path = path;
  cached.status = SignatureStatus::Valid;
  cached.publisher = "Maker Ltd";
  ASSERT_TRUE(storage::put_cached_signature(*store_, cached, stamp->size, stamp->modified_ms));

  auto sync_reached = sync_reached_.get_future();
  ASSERT_TRUE(handle(answers_.invoke("set_app_firewall_rule", set_rule_args(), "main")));
  ASSERT_EQ(sync_reached.wait_for(60s), std::future_status::ready) << "the sync never reached the helper";

  // The overlay's own window command runs on this thread at once.
  ASSERT_TRUE(handle(answers_.invoke("sync_notification_overlay", R"({"count":0})", "notifications")));
  EXPECT_TRUE(answers_.has("sync_notification_overlay"));
  // A store read of an asynchronous command is answered meanwhile.
  ASSERT_TRUE(handle(answers_.invoke("get_file_signature", "{\"path\":" + json_text(path) + "}", "main")));
  ASSERT_TRUE(answers_.wait_for("get_file_signature"));
  EXPECT_NE(answers_.reply("get_file_signature").json.find("\"publisher\":\"Maker Ltd\""), std::string::npos)
      << answers_.reply("get_file_signature").json;
  EXPECT_FALSE(answers_.has("set_app_firewall_rule")) << "the helper has not answered yet";

  // The helper answers at last: the rule's answer carries its sync.
  release();
  ASSERT_TRUE(answers_.wait_for("set_app_firewall_rule"));
  EXPECT_TRUE(answers_.reply("set_app_firewall_rule").ok) << answers_.reply("set_app_firewall_rule").json;
  EXPECT_EQ(answers_.order(),
            (std::vector<std::string>{"sync_notification_overlay", "get_file_signature", "set_app_firewall_rule"}));
  EXPECT_EQ(storage::load_firewall_rules(*store_, 10).value().size(), 1u);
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

TEST_F(CommandThread, AWindowsInvokesKeepTheirOrderBehindAHangingSync) {
  auto sync_reached = sync_reached_.get_future();
  ASSERT_TRUE(handle(answers_.invoke("set_app_firewall_rule", set_rule_args(), "main")));
  ASSERT_EQ(sync_reached.wait_for(60s), std::future_status::ready);
  // The main window's next invokes, a window command among them, wait for
  // the one before them; the overlay's do not.
  ASSERT_TRUE(handle(answers_.invoke("get_app_version", "{}", "main")));
  ASSERT_TRUE(handle(answers_.invoke("open_notification_detail", R"({"alertId":"a1"})", "main")));
  ASSERT_TRUE(handle(answers_.invoke("sync_notification_overlay", R"({"count":0})", "notifications")));
  EXPECT_EQ(answers_.order(), std::vector<std::string>{"sync_notification_overlay"});

  release();
  ASSERT_TRUE(answers_.wait_for("get_app_version"));
  // The window command comes to this thread through the main loop once its
  // turn has come.
  for (auto until = std::chrono::steady_clock::now() + 60s;
       !answers_.has("open_notification_detail") && std::chrono::steady_clock::now() < until;) {
    if (app_->run_posted() == 0) std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(answers_.order(), (std::vector<std::string>{"sync_notification_overlay", "set_app_firewall_rule",
                                                        "get_app_version", "open_notification_detail"}));
  EXPECT_TRUE(app_->wait_for_emitted("open-notification-detail", 1));
}

}  // namespace
}  // namespace pelvorn::commands
