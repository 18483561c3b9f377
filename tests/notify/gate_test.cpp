/*
 * Follows a batch of alerts or asks from the notify calls to the overlay window and the page
 * event, on a fake app and the fixture's store. The delayed-run hook only collects tasks, so the
 * second raise is counted but never run here. Events can be read as soon as a call returns, while
 * the window changes only when the app's posted tasks run. That is why the tests look at
 * visibility through a helper that runs them first.
 */
#include "notify/gate.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/fake_shell.hpp"
#include "storage/store_fixture.hpp"

namespace pelvorn::notify {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::FakeApp;

SecurityAlert alert(std::string id) {
  SecurityAlert a;
  a.id = std::move(id);
  a.timestamp = 1'700'000'000'000;
  a.title = "New connection";
  a.detail = "tool.exe \u2192 192.0.2.1:443";
  return a;
}

PendingAsk ask(std::string id) {
  PendingAsk a;
  a.id = std::move(id);
  a.timestamp = 5;
  a.process_name = "tool.exe";
  a.remote_ip = "192.0.2.1";
  a.remote_port = 443;
  a.protocol = "TCP";
  a.direction = "outbound";
  return a;
}

class GateTest : public storage::StoreTest {
 protected:
  // Tasks a test left queued hold the app.
  void TearDown() override { app_->discard_posted(); }
  void SetUp() override {
    storage::StoreTest::SetUp();
    ASSERT_TRUE(create_notification_window(*app_));
    // The work area is 760 high, so the full 580 overlay fits and no test here sees its height cut
    // down.
    app_->primary = platform::Monitor{"s", {{0, 0}, {1280, 800}}, {{0, 0}, {1280, 760}}, 1.0};
  }
  // ASSERT needs a void function, and a failure leaves only this helper: the calling test goes on.
  void set(std::string_view value) { ASSERT_TRUE(storage::upsert_meta(*store_, kNotificationsEnabledKey, value)); }
  // The returned hook captures the fixture, so it must not be called after the test has ended.
  DelayedRun later() {
    return [this](std::chrono::milliseconds, std::function<void()> t) { delayed_.push_back(std::move(t)); };
  }
  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (const auto& e : app_->emitted()) out.push_back(e.event + " " + e.payload);
    return out;
  }
  // Drains the queue as a side effect; a second call sees only what was posted in between.
  bool overlay_raised() {
    app_->run_posted();
    return app_->window(kOverlayLabel)->visible;
  }

  std::shared_ptr<FakeApp> app_ = std::make_shared<FakeApp>();
  std::vector<std::function<void()>> delayed_;
};

TEST_F(GateTest, TheSettingIsOnUnlessAPresentValueIsOtherThanExactlyOne) {
  EXPECT_TRUE(notifications_enabled(*store_));  // absent
  struct Case {
    std::string_view value;
    bool on;
  };
  // The value is compared whole, with no trimming and no reading of words: "1\n" and "true" both
  // switch off, as does a present but empty value.
  for (const Case c : {Case{"1", true}, Case{"0", false}, Case{"", false}, Case{"yes", false}, Case{"1\n", false},
                       Case{" 1", false}, Case{"true", false}}) {
    set(c.value);
    EXPECT_EQ(notifications_enabled(*store_), c.on) << "'" << c.value << "'";
  }
  // A store that cannot be read counts as on.
  exec("DROP TABLE meta");
  EXPECT_TRUE(notifications_enabled(*store_));
}

TEST_F(GateTest, ANewAlertRaisesTheOverlayAndReachesEveryPage) {
  notify_security_alert(app_, *store_, {alert("conn:1")}, later());
  EXPECT_THAT(events(), ElementsAre("security-alert " + to_json(std::vector{alert("conn:1")})));
  EXPECT_TRUE(overlay_raised());
  // One alert still gets the full height: the raise does not size by count, which would give 154
  // for a single card.
  EXPECT_EQ(app_->window(kOverlayLabel)->size.height, 580);
  EXPECT_EQ(delayed_.size(), 1u);  // and once more, later
}

TEST_F(GateTest, AsksGoOutAsOneArrayOfTheCall) {
  notify_pending_asks(app_, *store_, {ask("ask:a"), ask("ask:b")}, later());
  const auto emitted = app_->emitted();
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].event, "firewall-ask-pending");
  EXPECT_EQ(emitted[0].payload, to_json(std::vector{ask("ask:a"), ask("ask:b")}));
  EXPECT_TRUE(overlay_raised());
}

TEST_F(GateTest, SwitchedOffNothingIsShownOrEmittedButTheChangeIsAnnounced) {
  set("0");
  notify_security_alert(app_, *store_, {alert("conn:1")}, later());
  notify_pending_asks(app_, *store_, {ask("ask:a")}, later());
  EXPECT_THAT(events(), IsEmpty());
  EXPECT_FALSE(overlay_raised());
  EXPECT_THAT(delayed_, IsEmpty());

  // The announcement goes out although the stored value is "0", so pages can learn of the switch
  // in both directions.
  emit_notifications_enabled_changed(*app_, false);
  emit_notifications_enabled_changed(*app_, true);
  EXPECT_THAT(events(), ElementsAre("notifications-enabled-changed false", "notifications-enabled-changed true"));
}

TEST_F(GateTest, AnEmptyListDoesNotEvenReadTheSetting) {
  // With the meta table gone a read would count as on and raise.
  exec("DROP TABLE meta");
  notify_security_alert(app_, *store_, {}, later());
  notify_pending_asks(app_, *store_, {}, later());
  EXPECT_THAT(events(), IsEmpty());
  EXPECT_FALSE(overlay_raised());
}

TEST_F(GateTest, TheSettingIsReadAgainOnEveryCall) {
  notify_security_alert(app_, *store_, {alert("conn:1")}, later());
  set("0");
  notify_security_alert(app_, *store_, {alert("conn:2")}, later());
  set("1");
  notify_security_alert(app_, *store_, {alert("conn:3")}, later());
  const auto emitted = app_->emitted();
  ASSERT_EQ(emitted.size(), 2u);
  // The alert of the switched-off call is dropped, not held back: the second event carries conn:3.
  EXPECT_THAT(emitted[1].payload, ::testing::HasSubstr("conn:3"));
}

TEST_F(GateTest, OverlayFailuresDoNotStopTheEvent) {
  // The failure strikes in the posted task, so the notify call itself cannot report it.
  app_->window(kOverlayLabel)->fail["show"] = "no display";
  notify_security_alert(app_, *store_, {alert("conn:1")}, later());
  EXPECT_FALSE(overlay_raised());
  EXPECT_THAT(events(), ElementsAre(::testing::StartsWith("security-alert ")));
}

TEST_F(GateTest, TheMonitorsNotifierIsTheGate) {
  auto notifier = gate_notifier(app_, later());
  notifier->notify_security_alert(*store_, {alert("conn:1")});
  notifier->notify_pending_asks(*store_, {ask("ask:a")});
  const auto emitted = app_->emitted();
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_EQ(emitted[0].event, "security-alert");
  EXPECT_EQ(emitted[1].event, "firewall-ask-pending");
  EXPECT_TRUE(overlay_raised());
}

}  // namespace
}  // namespace pelvorn::notify
