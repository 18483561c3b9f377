#include "notify/overlay.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <vector>

#include "fakes/fake_shell.hpp"

namespace pelvorn::notify {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::FakeApp;
using testing::FakeWindow;

platform::Monitor monitor(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h, double scale) {
  platform::Monitor m;
  m.name = "screen";
  m.bounds = {{x, y}, {w, h + 40}};
  m.work_area = {{x, y}, {w, h}};
  m.scale_factor = scale;
  return m;
}

TEST(OverlayTargetHeight, FollowsTheCountUnlessAHeightAboveZeroIsGiven) {
  struct Case {
    std::uint32_t count;
    std::optional<double> height;
    double expected;
  };
  const Case cases[] = {
      {7, std::nullopt, 580}, {4, std::nullopt, 580}, {2, std::nullopt, 296}, {1, std::nullopt, 154},
      {3, std::nullopt, 438}, {2, 0.0, 296},          {2, -5.0, 296},         {2, 200.5, 200.5},
      {0, std::nullopt, 12},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(overlay_target_height(c.count, c.height), c.expected)
        << "count " << c.count << " height " << c.height.value_or(-99);
  }
}

TEST(OverlayPosition, SitsInTheBottomRightCornerOfTheWorkArea) {
  struct Case {
    platform::Monitor monitor;
    double height;
    platform::PhysicalPosition expected;
  };
  const Case cases[] = {
      // 328 x 1.5 = 492, 580 x 1.5 = 870, margin 24.
      {monitor(0, 0, 1920, 1040, 1.5), 580, {1404, 146}},
      {monitor(0, 0, 1280, 800, 1.0), 296, {936, 488}},
      // A second screen to the left and above the first.
      {monitor(-1920, -200, 1920, 1040, 1.0), 154, {-1920 + 1920 - 344, -200 + 1040 - 170}},
      // Too narrow and too low: the window's edges stay inside the area.
      {monitor(100, 50, 300, 400, 1.0), 580, {100, 50}},
      // 16 x 1.25 = 20, 328 x 1.25 = 410, 154 x 1.25 = 192.5 -> 193 (halves away from zero).
      {monitor(0, 0, 1000, 1000, 1.25), 154, {570, 787}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(overlay_position(c.monitor, c.height), c.expected) << c.height << " at scale " << c.monitor.scale_factor;
  }
}

class OverlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_->primary = monitor(0, 0, 1280, 800, 1.0);
    ASSERT_TRUE(create_notification_window(*app_));
    overlay_ = app_->window(kOverlayLabel);
    ASSERT_TRUE(overlay_);
    overlay_->ops.clear();
  }

  std::shared_ptr<FakeApp> app_ = std::make_shared<FakeApp>();
  std::shared_ptr<FakeWindow> overlay_;
};

TEST_F(OverlayTest, IsCreatedHiddenUnfocusedFramelessAndTransparentOnce) {
  const auto& def = overlay_->definition;
  EXPECT_EQ(def.title, "Pelvorn Notifications");
  EXPECT_EQ(def.url, "index.html");
  EXPECT_EQ(def.inner_size, (platform::LogicalSize{328, 580}));
  EXPECT_FALSE(def.visible);
  EXPECT_FALSE(def.focused);
  EXPECT_FALSE(def.decorations);
  EXPECT_FALSE(def.resizable);
  EXPECT_FALSE(def.shadow);
  EXPECT_TRUE(def.transparent);
  EXPECT_TRUE(def.always_on_top);
  EXPECT_TRUE(def.skip_taskbar);
  ASSERT_TRUE(def.background);
  EXPECT_EQ(def.background->a, 0);
  EXPECT_FALSE(overlay_->visible);
  EXPECT_FALSE(overlay_->shadow);

  // A second call keeps the window that exists.
  ASSERT_TRUE(create_notification_window(*app_));
  EXPECT_EQ(app_->window(kOverlayLabel), overlay_);
}

TEST(OverlayCreation, HandsOnTheShellsErrorUnchanged) {
  FakeApp app;
  app.create_failures[std::string(kOverlayLabel)] = "no visual";
  auto r = create_notification_window(app);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no visual");
}

TEST_F(OverlayTest, ShowingSizesPlacesRaisesAndShowsWithoutFocus) {
  overlay_->ignore_cursor = true;
  ASSERT_TRUE(show_notification_overlay(*app_, 2, std::nullopt));
  EXPECT_EQ(overlay_->size, (platform::LogicalSize{328, 296}));
  EXPECT_EQ(overlay_->position, (platform::PhysicalPosition{936, 488}));
  EXPECT_TRUE(overlay_->visible);
  EXPECT_TRUE(overlay_->always_on_top);
  EXPECT_FALSE(overlay_->ignore_cursor);
  EXPECT_FALSE(overlay_->focused);
  EXPECT_THAT(overlay_->ops, ElementsAre("set_position", "set_size", "set_position", "set_shadow",
                                         "set_ignore_cursor_events", "set_always_on_top", "show"));
}

TEST_F(OverlayTest, AVisibleWindowNearItsHeightIsLeftAsItIs) {
  ASSERT_TRUE(show_notification_overlay(*app_, 2, std::nullopt));
  overlay_->ops.clear();
  // 297.4 is within 1.5 of 296: no window call at all, as for the raise
  // repeated by every batch of alerts.
  overlay_->size.height = 297.4;
  ASSERT_TRUE(show_notification_overlay(*app_, 2, std::nullopt));
  EXPECT_THAT(overlay_->ops, IsEmpty());
}

TEST_F(OverlayTest, AHiddenWindowOfTheRightHeightIsPlacedAndShown) {
  overlay_->size.height = 296;
  ASSERT_TRUE(show_notification_overlay(*app_, 2, std::nullopt));
  EXPECT_THAT(overlay_->ops, ElementsAre("set_position", "set_shadow", "set_ignore_cursor_events",
                                         "set_always_on_top", "show"));
}

TEST_F(OverlayTest, TheCurrentHeightIsReadInLogicalPixels) {
  // 870 physical pixels at scale 1.5 are the 580 asked for: no resize.
  overlay_->scale = 1.5;
  overlay_->size.height = 580;
  overlay_->visible = true;
  ASSERT_TRUE(show_notification_overlay(*app_, 1, 580.0));
  EXPECT_THAT(overlay_->ops, ::testing::Not(::testing::Contains("set_size")));

  // A size that cannot be read counts as 0: the window is resized.
  overlay_->inner_size_error = "gone";
  ASSERT_TRUE(show_notification_overlay(*app_, 1, 580.0));
  EXPECT_THAT(overlay_->ops, ::testing::Contains("set_size"));
}

TEST_F(OverlayTest, CountZeroHidesWhateverTheHeight) {
  ASSERT_TRUE(show_notification_overlay(*app_, 3, std::nullopt));
  overlay_->ops.clear();
  ASSERT_TRUE(show_notification_overlay(*app_, 0, 570.0));
  EXPECT_FALSE(overlay_->visible);
  EXPECT_THAT(overlay_->ops, ElementsAre("hide"));

  // A failing hide is no error.
  overlay_->fail["hide"] = "x";
  EXPECT_TRUE(show_notification_overlay(*app_, 0, std::nullopt));
}

// The height comes from the page: it is never taller than the work area
// (at scale 1.25 an 800-pixel area is 640 logical pixels), nor than the
// full height when no monitor is known, and a non-number changes nothing.
TEST_F(OverlayTest, TheHeightAskedForIsBoundByTheWorkArea) {
  struct Case {
    std::optional<platform::Monitor> primary;
    double asked;
    double made;
  };
  const Case cases[] = {
      {monitor(0, 0, 1280, 800, 1.0), 1e300, 800},
      {monitor(0, 0, 1280, 800, 1.0), 801, 800},
      {monitor(0, 0, 1280, 800, 1.0), 700, 700},
      {monitor(0, 0, 1280, 800, 1.25), 5000, 640},
      {monitor(0, 0, 1280, 800, 0.0), 5000, 580},
      {std::nullopt, 1e300, 580},
  };
  for (const auto& c : cases) {
    app_->primary = c.primary;
    ASSERT_TRUE(show_notification_overlay(*app_, 2, c.asked));
    EXPECT_EQ(overlay_->size, (platform::LogicalSize{328, c.made})) << c.asked;
  }
  app_->primary = monitor(0, 0, 1280, 800, 1.0);
  for (const double asked : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()}) {
    overlay_->ops.clear();
    auto r = show_notification_overlay(*app_, 2, asked);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "toast height is not a finite number");
    EXPECT_THAT(overlay_->ops, IsEmpty());
  }
}

TEST_F(OverlayTest, FailuresOfResizeAndShowComeBackOthersAreIgnored) {
  overlay_->fail["set_shadow"] = "a";
  overlay_->fail["set_always_on_top"] = "b";
  overlay_->fail["set_ignore_cursor_events"] = "c";
  overlay_->fail["set_size"] = "cannot resize";
  auto r = show_notification_overlay(*app_, 1, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cannot resize");
  EXPECT_THAT(overlay_->ops, ElementsAre("set_position", "set_size"));

  overlay_->fail.erase("set_size");
  overlay_->fail["show"] = "no display";
  r = show_notification_overlay(*app_, 1, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "toast show: no display");
}

TEST_F(OverlayTest, WithoutAnyMonitorTheSizeStillChanges) {
  app_->primary.reset();
  overlay_->position = {5, 6};
  ASSERT_TRUE(show_notification_overlay(*app_, 1, std::nullopt));
  EXPECT_EQ(overlay_->size.height, 154);
  EXPECT_EQ(overlay_->position, (platform::PhysicalPosition{5, 6}));
  EXPECT_TRUE(overlay_->visible);
}

TEST_F(OverlayTest, PlacementFallsBackToTheWindowsOwnMonitor) {
  app_->primary.reset();
  overlay_->monitor = monitor(1280, 0, 1000, 700, 1.0);
  ASSERT_TRUE(position_notification_overlay(*app_, *overlay_, 154));
  EXPECT_EQ(overlay_->position, (platform::PhysicalPosition{1280 + 1000 - 344, 700 - 170}));

  overlay_->monitor.reset();
  auto r = position_notification_overlay(*app_, *overlay_, 154);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no monitor");

  app_->primary_monitor_error = "display gone";
  r = position_notification_overlay(*app_, *overlay_, 154);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "display gone");
}

// An overlay that is gone (closed some way round the close handler) is
// made again by the next toast, not left missing until the next start.
TEST(OverlayMissing, IsMadeAgainForToastsAndLeftMissingForAHide) {
  FakeApp app;
  app.primary = monitor(0, 0, 1280, 800, 1.0);
  EXPECT_TRUE(show_notification_overlay(app, 0, std::nullopt));
  EXPECT_FALSE(app.window(kOverlayLabel)) << "a hide makes nothing";
  ASSERT_TRUE(show_notification_overlay(app, 2, std::nullopt));
  auto w = app.window(kOverlayLabel);
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->visible);
  EXPECT_TRUE(w->definition.always_on_top);
  EXPECT_FALSE(w->definition.focused);
  EXPECT_EQ(w->size, (platform::LogicalSize{328, 296}));

  // One that cannot be made again gives the shell's error.
  FakeApp broken;
  broken.create_failures[std::string(kOverlayLabel)] = "no visual";
  auto r = show_notification_overlay(broken, 1, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no visual");
}

// A DelayedRun that keeps the task for the test to run.
struct HeldTasks {
  std::vector<std::chrono::milliseconds> delays;
  std::vector<std::function<void()>> tasks;
  DelayedRun run() {
    return [this](std::chrono::milliseconds d, std::function<void()> t) {
      delays.push_back(d);
      tasks.push_back(std::move(t));
    };
  }
};

TEST_F(OverlayTest, ARaiseShowsFullHeightNowAndAgainAfterTheDelayOnTheMainThread) {
  HeldTasks later;
  ASSERT_TRUE(show_notification_overlay_later(app_, later.run()));
  EXPECT_EQ(overlay_->size.height, 580);
  EXPECT_TRUE(overlay_->visible);
  ASSERT_THAT(later.delays, ElementsAre(std::chrono::milliseconds(800)));

  // The delayed raise does no window work on its own thread: it posts.
  overlay_->ops.clear();
  later.tasks[0]();
  EXPECT_THAT(overlay_->ops, IsEmpty());
  EXPECT_EQ(app_->run_posted(), 1);
  EXPECT_EQ(overlay_->size.height, 580);
  EXPECT_TRUE(overlay_->visible);
}

// The view's word (and the switch's) holds over a raise still to come: a
// hide since the raise leaves the window hidden for good, a report since
// leaves it as the view asked.
TEST_F(OverlayTest, TheDelayedRaiseKeepsWhatTheViewSaidSinceTheFirst) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::uint32_t, std::optional<double>>> said;  // between the raises
    bool visible;
    double height;
  };
  const Case cases[] = {
      {"nothing said", {}, true, 580},
      {"the view reported its one card", {{1, std::nullopt}}, true, 154},
      {"the view reported two cards of 296", {{2, 296.0}}, true, 296},
      {"notifications were switched off", {{0, std::nullopt}}, false, 0},
      {"the view showed a card and then none", {{1, 570.0}, {0, std::nullopt}}, false, 0},
      {"hidden, then a card again", {{0, std::nullopt}, {1, std::nullopt}}, true, 154},
  };
  for (const auto& c : cases) {
    auto app = std::make_shared<FakeApp>();
    app->primary = monitor(0, 0, 1280, 800, 1.0);
    ASSERT_TRUE(create_notification_window(*app));
    auto overlay = app->window(kOverlayLabel);
    HeldTasks later;
    ASSERT_TRUE(show_notification_overlay_later(app, later.run()));
    for (const auto& [count, height] : c.said) ASSERT_TRUE(show_notification_overlay(*app, count, height));
    ASSERT_EQ(later.tasks.size(), 1u) << c.what;
    later.tasks[0]();
    app->run_posted();
    EXPECT_EQ(overlay->visible, c.visible) << c.what;
    if (c.visible) {
      EXPECT_EQ(overlay->size.height, c.height) << c.what;
    }
  }
}

TEST_F(OverlayTest, AHideCancelsEveryRaiseStillToComeButNotTheNextOne) {
  HeldTasks later;
  ASSERT_TRUE(show_notification_overlay_later(app_, later.run()));
  ASSERT_TRUE(show_notification_overlay_later(app_, later.run()));
  ASSERT_TRUE(show_notification_overlay(*app_, 0, std::nullopt));
  for (auto& task : later.tasks) task();
  app_->run_posted();
  EXPECT_FALSE(overlay_->visible);

  // A new batch raises again, and its delayed raise stands.
  ASSERT_TRUE(show_notification_overlay_later(app_, later.run()));
  ASSERT_TRUE(show_notification_overlay(*app_, 1, std::nullopt));
  (void)overlay_->hide();
  later.tasks.back()();
  app_->run_posted();
  EXPECT_TRUE(overlay_->visible);
  EXPECT_EQ(overlay_->size.height, 154);
}

TEST_F(OverlayTest, ARaiseLeavesAShownWindowWithRoomForFourCardsAlone) {
  // The view shows cards at its own height; a new batch of alerts raises
  // the overlay twice, and neither resizes or touches the window.
  ASSERT_TRUE(show_notification_overlay(*app_, 3, 570.0));
  overlay_->ops.clear();
  HeldTasks later;
  ASSERT_TRUE(show_notification_overlay_later(app_, later.run()));
  ASSERT_EQ(later.tasks.size(), 1u);
  later.tasks[0]();
  EXPECT_EQ(app_->run_posted(), 1);
  EXPECT_EQ(overlay_->size.height, 570);
  EXPECT_THAT(overlay_->ops, IsEmpty());
}

TEST_F(OverlayTest, AFailedFirstRaiseSchedulesNothing) {
  HeldTasks later;
  overlay_->fail["show"] = "no display";
  auto r = show_notification_overlay_later(app_, later.run());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "toast show: no display");
  EXPECT_THAT(later.tasks, IsEmpty());
}

}  // namespace
}  // namespace pelvorn::notify
