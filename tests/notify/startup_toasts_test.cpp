/*
 * Runs the start-up routine directly on the test's thread: it waits, offers the asks due from the
 * stored live snapshot, and posts the widget re-application to the app. It has finished when the
 * assertions begin, and only its posted tasks are left until run_posted. Sleep, clock, widget
 * sync, error output and the delayed raise are hooks in services_, so nothing really waits and
 * each effect can be checked.
 */
#include "notify/startup_toasts.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/fake_shell.hpp"
#include "notify/gate.hpp"
#include "storage/firewall.hpp"
#include "storage/snapshot.hpp"
#include "storage/store_fixture.hpp"

namespace pelvorn::notify {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::FakeApp;

ConnectionRecord outbound(std::string process, std::uint16_t port) {
  ConnectionRecord r;
  // Built before process is moved from in the next statement; the other order would lose the name.
  r.id = "TCP-" + process + "-" + std::to_string(port);
  r.process_name = std::move(process);
  r.remote_ip = "192.0.2.7";
  r.remote_port = port;
  r.local_ip = "10.0.0.2";
  r.local_port = 50000;
  r.direction = Direction::outbound;
  r.timestamp = 10;
  return r;
}

class StartupToastsTest : public storage::StoreTest {
 protected:
  // Tasks a test left queued hold the app.
  void TearDown() override { app_->discard_posted(); }
  void SetUp() override {
    storage::StoreTest::SetUp();
    ASSERT_TRUE(create_notification_window(*app_));
    // The snapshot is the source of the asks: two outbound connections make two asks in ask mode.
    ASSERT_TRUE(storage::replace_live_snapshot(*store_, {outbound("tool.exe", 443), outbound("other.exe", 80)}));
    services_.sleep = [this](std::chrono::milliseconds d) { slept_.push_back(d); };
    // Counts the call before it looks at the error, so a failing sync is counted too.
    services_.sync_widget_windows = [this](platform::App&) -> platform::ShellResult {
      ++widget_syncs_;
      if (widget_error_) return std::unexpected(*widget_error_);
      return {};
    };
    // Copies the line, since a view need not outlive the call.
    services_.print_error = [this](std::string_view line) { printed_.emplace_back(line); };
    services_.clock = [] { return std::int64_t{1'700'000'000'000}; };
    // Drops the delayed second raise, so the counts from run_posted hold only what the routine
    // posts directly.
    services_.later = [](std::chrono::milliseconds, std::function<void()>) {};
  }
  void mode(FirewallMode m) {
    ASSERT_TRUE(storage::save_firewall_settings(*store_, FirewallSettings{m, FirewallProfile::Home}));
  }
  std::vector<std::string> emitted_events() {
    std::vector<std::string> out;
    for (const auto& e : app_->emitted()) out.push_back(e.event);
    return out;
  }

  std::shared_ptr<FakeApp> app_ = std::make_shared<FakeApp>();
  StartupToasts services_;
  std::vector<std::chrono::milliseconds> slept_;
  int widget_syncs_ = 0;
  std::optional<std::string> widget_error_;
  std::vector<std::string> printed_;
};

TEST_F(StartupToastsTest, InAskModeTheDueAsksBecomeToastsThenTheWidgetsAreReapplied) {
  mode(FirewallMode::AskToConnect);
  startup_toasts_thread(app_, store_, services_);
  EXPECT_THAT(slept_, ElementsAre(std::chrono::milliseconds(2500)));
  const auto emitted = app_->emitted();
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].event, "firewall-ask-pending");
  // An ask's id joins process, remote address, port and protocol, so the same connection gives the
  // same id in a later run.
  EXPECT_THAT(emitted[0].payload, ::testing::HasSubstr("ask:tool.exe:192.0.2.7:443:TCP"));
  EXPECT_THAT(emitted[0].payload, ::testing::HasSubstr("ask:other.exe:192.0.2.7:80:TCP"));
  // The widget re-application runs on the main thread, after the raise.
  EXPECT_EQ(widget_syncs_, 0);
  // Two tasks: the overlay's raise and the widget re-application.
  EXPECT_EQ(app_->run_posted(), 2);
  EXPECT_EQ(widget_syncs_, 1);
  EXPECT_TRUE(app_->window(kOverlayLabel)->visible);
  EXPECT_THAT(printed_, IsEmpty());

  // Asks already recorded are not offered again.
  startup_toasts_thread(app_, store_, services_);
  // The fake's list grows over both runs, so a size still at 1 means the second run emitted
  // nothing.
  EXPECT_EQ(app_->emitted().size(), 1u);
}

TEST_F(StartupToastsTest, InOtherModesNoAsksButTheWidgetsStillFollow) {
  mode(FirewallMode::ClickToBlock);
  startup_toasts_thread(app_, store_, services_);
  EXPECT_THAT(emitted_events(), IsEmpty());
  // Only the widget task is posted, as there is no ask to raise the overlay for.
  EXPECT_EQ(app_->run_posted(), 1);
  EXPECT_EQ(widget_syncs_, 1);
  EXPECT_FALSE(app_->window(kOverlayLabel)->visible);
}

TEST_F(StartupToastsTest, StoreErrorsAreDroppedOnlyAFailedWidgetReapplyIsReported) {
  mode(FirewallMode::AskToConnect);
  // Asks can no longer be recorded, yet the routine must go on to the widgets and print nothing
  // about the store.
  exec("DROP TABLE firewall_pending_asks");
  widget_error_ = "widget-weather: no display";
  startup_toasts_thread(app_, store_, services_);
  EXPECT_THAT(emitted_events(), IsEmpty());
  app_->run_posted();
  EXPECT_THAT(printed_, ElementsAre("Pelvorn: startup widget reapply: widget-weather: no display"));
}

TEST_F(StartupToastsTest, NotificationsOffKeepTheAsksStoredButQuiet) {
  mode(FirewallMode::AskToConnect);
  ASSERT_TRUE(storage::upsert_meta(*store_, kNotificationsEnabledKey, "0"));
  startup_toasts_thread(app_, store_, services_);
  EXPECT_THAT(emitted_events(), IsEmpty());
  // The switch silences the event, not the recording: both connections are still stored as asks.
  EXPECT_EQ(count("SELECT count(*) FROM firewall_pending_asks"), 2);
}

}  // namespace
}  // namespace pelvorn::notify
