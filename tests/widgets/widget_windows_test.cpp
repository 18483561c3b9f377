#include "widgets/widget_windows.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "fakes/fake_shell.hpp"
#include "storage/store_fixture.hpp"

namespace pelvorn::widgets {
namespace {

using namespace std::chrono_literals;
using pelvorn::testing::FakeApp;
using pelvorn::testing::FakeWindow;
using Ops = std::vector<std::string>;

// The headless shell, a fresh store with its widget board registered as
// setup registers it, and helper threads that run at once on the test's
// thread, recording their names, sleeps and lines.
class WidgetWindows : public storage::StoreTest {
 protected:
  void SetUp() override {
    storage::StoreTest::SetUp();
    auto loaded = WidgetBoard::load(*store_);
    ASSERT_TRUE(loaded) << loaded.error();
    app_->state().manage(std::string(kWidgetBoardState), *loaded);
  }
  // Through the registered board, as the commands write.
  void enable(WidgetKind kind) { ASSERT_TRUE(write_widget_enabled(*app_, *store_, kind, true)); }
  // A board read from the store as it stands (after a test wrote the store
  // by hand); it lives until the next one is read.
  const WidgetBoard& board() {
    auto loaded = WidgetBoard::load(*store_);
    EXPECT_TRUE(loaded) << loaded.error();
    read_ = loaded ? *loaded : nullptr;
    return *read_;
  }
  std::shared_ptr<FakeWindow> window(WidgetKind kind) { return app_->window(widget_spec(kind).label); }
  std::size_t window_count() { return app_->windows().size(); }

  WidgetThreads threads() {
    return {
        .start_thread =
            [this](std::string_view name, std::function<void()> body) {
              threads_started_.emplace_back(name);
              body();
              return true;
            },
        .sleep = [this](std::chrono::milliseconds d) { sleeps_.push_back(d); },
        .print = [this](std::string_view line) { lines_.emplace_back(line); },
    };
  }

  std::shared_ptr<FakeApp> app_ = std::make_shared<FakeApp>();
  std::shared_ptr<WidgetBoard> read_;
  std::vector<std::string> threads_started_;
  std::vector<std::chrono::milliseconds> sleeps_;
  std::vector<std::string> lines_;
};

TEST_F(WidgetWindows, OpeningCreatesOneHiddenFramelessWindowPerKind) {
  ASSERT_TRUE(open_widget_window(*app_, WidgetKind::Graph));
  ASSERT_TRUE(open_widget_window(*app_, WidgetKind::Graph));
  EXPECT_EQ(window_count(), 1u);
  auto w = window(WidgetKind::Graph);
  ASSERT_TRUE(w);
  const platform::WindowDefinition& d = w->definition;
  EXPECT_EQ(d.label, "widget-graph");
  EXPECT_EQ(d.title, "Pelvorn \u00b7 Network Graph");
  EXPECT_EQ(d.url, "index.html");
  EXPECT_EQ(d.inner_size, (platform::LogicalSize{422, 288}));
  EXPECT_FALSE(d.visible);
  EXPECT_FALSE(d.decorations);
  EXPECT_TRUE(d.transparent);
  ASSERT_TRUE(d.background);
  EXPECT_EQ(d.background->a, 0);
  EXPECT_FALSE(d.resizable);
  EXPECT_TRUE(d.skip_taskbar);
  EXPECT_FALSE(d.shadow);
  EXPECT_FALSE(d.focused);
  EXPECT_FALSE(d.always_on_top);
  EXPECT_FALSE(d.position);
  EXPECT_EQ(w->ops, Ops{"set_shadow"}) << "the shadow is switched off once more after creation";
}

TEST_F(WidgetWindows, AFailedCreationNamesTheKindAndTheShellsError) {
  app_->create_failures["widget-dns"] = "no display";
  auto r = open_widget_window(*app_, WidgetKind::Dns);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "widget dns: no display");
}

TEST_F(WidgetWindows, ShowingPlacesTheWindowAtItsStoredCornerInWholePixels) {
  const struct {
    const char* x;
    const char* y;
    platform::PhysicalPosition at;
  } cases[] = {
      {nullptr, nullptr, {40, 40}},
      {"1325.5", "-8.0", {1326, -8}},
      {"-2.5", "2.4", {-3, 2}},
      {"1e12", "-1e12", {std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min()}},
      {"NaN", "inf", {0, std::numeric_limits<std::int32_t>::max()}},
  };
  ASSERT_TRUE(open_widget_window(*app_, WidgetKind::Traffic));
  auto w = window(WidgetKind::Traffic);
  for (const auto& c : cases) {
    if (c.x) {
      ASSERT_TRUE(storage::upsert_meta(*store_, "widget_traffic_x", c.x));
      ASSERT_TRUE(storage::upsert_meta(*store_, "widget_traffic_y", c.y));
    }
    w->ops.clear();
    ASSERT_TRUE(place_widget_window(*app_, board(), WidgetKind::Traffic, true));
    EXPECT_EQ(w->position, c.at) << (c.x ? c.x : "default");
  }
  EXPECT_EQ(w->ops, (Ops{"set_size", "set_position", "set_shadow", "set_ignore_cursor_events", "set_always_on_top",
                         "show"}));
  EXPECT_EQ(w->size, (platform::LogicalSize{364, 238}));
  EXPECT_TRUE(w->visible);
  EXPECT_FALSE(w->shadow);
  EXPECT_FALSE(w->ignore_cursor);
  EXPECT_FALSE(w->always_on_top);

  ASSERT_TRUE(place_widget_window(*app_, board(), WidgetKind::Traffic, false));
  EXPECT_FALSE(w->visible);
}

platform::Monitor screen(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h, std::uint32_t bar,
                         double scale) {
  platform::Monitor m;
  m.bounds = {{x, y}, {w, h}};
  m.work_area = {{x, y}, {w, h - bar}};
  m.scale_factor = scale;
  return m;
}

// A widget saved on a screen that is gone would open off every screen, out
// of reach (no frame, no taskbar button): it comes up in the nearest work
// area instead, and the stored place is left as it was.
TEST_F(WidgetWindows, AStoredCornerOnNoMonitorMovesIntoTheNearestWorkArea) {
  // A 1920 x 1080 primary with a 40 px task bar, a 1280 x 1024 screen at 150 % to its right.
  app_->monitors = {screen(0, 0, 1920, 1080, 40, 1.0), screen(1920, 0, 1280, 1024, 0, 1.5)};
  const struct {
    const char* x;
    const char* y;
    platform::PhysicalPosition at;
  } cases[] = {
      {"100.0", "100.0", {100, 100}},      // on the primary: as stored
      {"3000.0", "900.0", {3000, 900}},    // on the second screen, even partly off it: as stored
      {"1919.0", "1079.0", {1920 - 364, 1040 - 238}},  // the primary's last pixel, under its task bar
      {"3500.0", "200.0", {3200 - 546, 200}},  // right of the second: its whole 546 px width on it
      {"-500.0", "-300.0", {0, 0}},            // left of and above the primary
      {"100.0", "1500.0", {100, 1040 - 238}},  // below the primary, above its task bar
      {"2500.0", "3000.0", {2500, 1024 - 357}},  // below the second screen
  };
  ASSERT_TRUE(open_widget_window(*app_, WidgetKind::Traffic));
  auto w = window(WidgetKind::Traffic);
  for (const auto& c : cases) {
    ASSERT_TRUE(storage::upsert_meta(*store_, "widget_traffic_x", c.x));
    ASSERT_TRUE(storage::upsert_meta(*store_, "widget_traffic_y", c.y));
    ASSERT_TRUE(place_widget_window(*app_, board(), WidgetKind::Traffic, true));
    EXPECT_EQ(w->position, c.at) << c.x << ", " << c.y;
    EXPECT_TRUE(w->visible);
    EXPECT_EQ(storage::get_meta(*store_, "widget_traffic_x").value(), std::optional<std::string>(c.x));
  }
}

// A corner on a screen is not enough: the widget is moved by its drag band
// only, so that must lie on a work area, whole in height and at least 48 px
// wide; otherwise the widget comes into the work area.
TEST_F(WidgetWindows, AStoredPlaceIsKeptOnlyWhileItsDragBandCanBeTaken) {
  // 1280 x 800 with a 40 px task bar; the traffic widget is 364 x 238 and its
  // band runs from 7 px to 357 px across and from 10 px to 51 px down.
  app_->monitors = {screen(0, 0, 1280, 800, 40, 1.0)};
  const struct {
    const char* x;
    const char* y;
    platform::PhysicalPosition at;
  } cases[] = {
      {"1279.0", "200.0", {1280 - 364, 200}},  // one pixel of the window on the screen
      {"1240.0", "200.0", {1280 - 364, 200}},  // 33 px of the band
      {"1226.0", "200.0", {1280 - 364, 200}},  // 47 px of the band
      {"1225.0", "200.0", {1225, 200}},        // 48 px of the band: kept
      {"-309.0", "200.0", {-309, 200}},        // 48 px on the left edge: kept
      {"-310.0", "200.0", {0, 200}},
      {"100.0", "709.0", {100, 709}},          // the band's bottom on the task bar's top: kept
      {"100.0", "710.0", {100, 760 - 238}},    // one row of the band under the task bar
      {"100.0", "-10.0", {100, -10}},          // the band's top on the screen's: kept
      {"100.0", "-11.0", {100, 0}},
  };
  ASSERT_TRUE(open_widget_window(*app_, WidgetKind::Traffic));
  auto w = window(WidgetKind::Traffic);
  for (const auto& c : cases) {
    ASSERT_TRUE(storage::upsert_meta(*store_, "widget_traffic_x", c.x));
    ASSERT_TRUE(storage::upsert_meta(*store_, "widget_traffic_y", c.y));
    ASSERT_TRUE(place_widget_window(*app_, board(), WidgetKind::Traffic, true));
    EXPECT_EQ(w->position, c.at) << c.x << ", " << c.y;
  }
}

TEST_F(WidgetWindows, FailingWindowOperationsDoNotFailThePlacement) {
  ASSERT_TRUE(open_widget_window(*app_, WidgetKind::Apps));
  auto w = window(WidgetKind::Apps);
  for (const char* op : {"set_size", "set_position", "set_shadow", "set_ignore_cursor_events", "set_always_on_top"}) {
    w->fail[op] = "refused";
  }
  EXPECT_TRUE(place_widget_window(*app_, board(), WidgetKind::Apps, true));
  EXPECT_TRUE(w->visible);
  EXPECT_TRUE(place_widget_window(*app_, board(), WidgetKind::Security, true)) << "no window: nothing to do";
}

// Placing reads the board, never the store: a store that cannot be read
// any more (or that another thread holds) changes nothing of it.
TEST_F(WidgetWindows, PlacingReadsTheBoardNotTheStore) {
  ASSERT_TRUE(save_widget_position(*store_, WidgetKind::System, 500, 60));
  const WidgetBoard& loaded = board();
  ASSERT_TRUE(open_widget_window(*app_, WidgetKind::System));
  auto w = window(WidgetKind::System);
  exec("DROP TABLE meta");
  ASSERT_TRUE(place_widget_window(*app_, loaded, WidgetKind::System, true));
  EXPECT_TRUE(w->visible);
  EXPECT_EQ(w->position, (platform::PhysicalPosition{500, 60}));
}

TEST_F(WidgetWindows, SyncFollowsTheStoredFlags) {
  ASSERT_TRUE(sync_widget_windows(*app_, board()));
  EXPECT_EQ(window_count(), 0u) << "nothing stored: every widget is off";

  enable(WidgetKind::Apps);
  enable(WidgetKind::Ipglobe);
  ASSERT_TRUE(open_widget_window(*app_, WidgetKind::Dns));  // open, though its flag is off
  ASSERT_TRUE(sync_widget_windows(*app_, board()));
  EXPECT_TRUE(window(WidgetKind::Apps)->visible);
  EXPECT_TRUE(window(WidgetKind::Ipglobe)->visible);
  EXPECT_EQ(window(WidgetKind::Ipglobe)->position, (platform::PhysicalPosition{420, 900}));
  EXPECT_EQ(window(WidgetKind::Dns)->close_requests, 1);

  // A window closed by other means comes back while its flag is on.
  app_->remove_window("widget-apps");
  ASSERT_TRUE(sync_widget_windows(*app_, board()));
  ASSERT_TRUE(window(WidgetKind::Apps));
  EXPECT_TRUE(window(WidgetKind::Apps)->visible);
}

TEST_F(WidgetWindows, SyncStopsAtTheFirstFailingKind) {
  enable(WidgetKind::Graph);
  enable(WidgetKind::Alerts);
  app_->create_failures["widget-graph"] = "out of memory";
  auto r = sync_widget_windows(*app_, board());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "widget graph: out of memory");
  EXPECT_FALSE(window(WidgetKind::Alerts)) << "kinds after the failing one are left alone";

  exec("DROP TABLE meta");
  EXPECT_FALSE(WidgetBoard::load(*store_));
  EXPECT_FALSE(restore_widgets_early(*app_, *store_));
}

TEST_F(WidgetWindows, TheEarlyRestoreCreatesTheEnabledWindowsHiddenAndRegistersTheBoard) {
  ASSERT_TRUE(store_widget_enabled(*store_, WidgetKind::Network, true));
  ASSERT_TRUE(store_widget_enabled(*store_, WidgetKind::Worldmap, true));
  ASSERT_TRUE(save_widget_position(*store_, WidgetKind::Worldmap, 12.34, -5));
  FakeApp fresh;  // as setup finds it: no board yet
  ASSERT_TRUE(resync_widget_windows(fresh));
  EXPECT_TRUE(fresh.windows().empty()) << "no board: nothing to go by";
  ASSERT_TRUE(restore_widgets_early(fresh, *store_));
  EXPECT_EQ(fresh.windows().size(), 2u);
  EXPECT_FALSE(fresh.window(widget_spec(WidgetKind::Network).label)->visible);
  EXPECT_FALSE(fresh.window(widget_spec(WidgetKind::Worldmap).label)->visible);
  auto registered = widget_board(fresh);
  ASSERT_TRUE(registered);
  EXPECT_EQ(registered->entry(WidgetKind::Worldmap), (WidgetBoard::Entry{true, {12.3, -5}}));
  EXPECT_EQ(registered->entry(WidgetKind::Dns), (WidgetBoard::Entry{false, {40, 640}}));
}

// What the commands write goes to the store and then to the board, as the
// store keeps it; a write the store refuses changes neither.
TEST_F(WidgetWindows, TheBoardIsWrittenThroughToTheStore) {
  ASSERT_TRUE(write_widget_position(*app_, *store_, WidgetKind::Alerts, 100.26, -7));
  ASSERT_TRUE(write_widget_enabled(*app_, *store_, WidgetKind::Alerts, true));
  const WidgetBoard::Entry written{true, {100.3, -7}};
  EXPECT_EQ(widget_board(*app_)->entry(WidgetKind::Alerts), written);
  EXPECT_EQ(board().entry(WidgetKind::Alerts), written) << "the store holds the same";

  exec("DROP TABLE meta");
  EXPECT_FALSE(write_widget_position(*app_, *store_, WidgetKind::Alerts, 1, 2));
  EXPECT_FALSE(write_widget_enabled(*app_, *store_, WidgetKind::Alerts, false));
  EXPECT_EQ(widget_board(*app_)->entry(WidgetKind::Alerts), written);
}

TEST_F(WidgetWindows, EnablingStoresTheFlagThenOpensAndShowsTheWindowFromTheMainThread) {
  ASSERT_TRUE(write_widget_position(*app_, *store_, WidgetKind::Security, 1234.56, 20));
  auto layout = set_widget_enabled(app_, store_, WidgetKind::Security, true, threads());
  ASSERT_TRUE(layout) << layout.error();
  EXPECT_EQ(*layout, (WidgetLayout{WidgetKind::Security, true, 1234.6, 20, 346, 268, "Pelvorn \u00b7 Security"}));
  EXPECT_EQ(is_widget_enabled(*store_, WidgetKind::Security), true);
  EXPECT_EQ(threads_started_, (std::vector<std::string>{"pelvorn-widget-apply"}));
  EXPECT_EQ(sleeps_, (std::vector{40ms, 120ms}));
  EXPECT_EQ(window_count(), 0u) << "the helper thread touches no window itself";

  EXPECT_EQ(app_->run_posted(), 2);
  auto w = window(WidgetKind::Security);
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->visible);
  EXPECT_EQ(w->position, (platform::PhysicalPosition{1235, 20}));
  EXPECT_TRUE(lines_.empty());

  // Again, with the window there: no second window, placed and shown again.
  w->visible = false;
  ASSERT_TRUE(set_widget_enabled(app_, store_, WidgetKind::Security, true, threads()));
  app_->run_posted();
  EXPECT_EQ(window_count(), 1u);
  EXPECT_EQ(window(WidgetKind::Security), w);
  EXPECT_TRUE(w->visible);
}

TEST_F(WidgetWindows, DisablingHidesAndThenClosesTheWindow) {
  enable(WidgetKind::Dns);
  ASSERT_TRUE(sync_widget_windows(*app_, board()));
  auto w = window(WidgetKind::Dns);
  w->ops.clear();
  auto layout = set_widget_enabled(app_, store_, WidgetKind::Dns, false, threads());
  ASSERT_TRUE(layout);
  EXPECT_FALSE(layout->enabled);
  EXPECT_EQ(sleeps_, (std::vector{40ms, 200ms}));
  EXPECT_EQ(app_->run_posted(), 2);
  EXPECT_EQ(w->ops, (Ops{"hide", "close"}));

  // Without a window only the flag changes.
  enable(WidgetKind::Alerts);
  ASSERT_TRUE(set_widget_enabled(app_, store_, WidgetKind::Alerts, false, threads()));
  app_->run_posted();
  EXPECT_EQ(is_widget_enabled(*store_, WidgetKind::Alerts), false);
  EXPECT_FALSE(window(WidgetKind::Alerts));
}

TEST_F(WidgetWindows, ApplyFailuresAreWrittenAsLines) {
  app_->create_failures["widget-apps"] = "no display";
  ASSERT_TRUE(set_widget_enabled(app_, store_, WidgetKind::Apps, true, threads()));
  app_->run_posted();
  EXPECT_EQ(lines_, (std::vector<std::string>{"Pelvorn: widget create apps: widget apps: no display"}));

  // The window exists and the store fails by the time the show runs: the
  // show places it by the board all the same.
  lines_.clear();
  ASSERT_TRUE(open_widget_window(*app_, WidgetKind::Traffic));
  ASSERT_TRUE(set_widget_enabled(app_, store_, WidgetKind::Traffic, true, threads()));
  exec("DROP TABLE meta");
  app_->run_posted();
  EXPECT_TRUE(lines_.empty());
  EXPECT_TRUE(window(WidgetKind::Traffic)->visible);
}

TEST_F(WidgetWindows, AFailedFlagWriteStartsNoThread) {
  exec("DROP TABLE meta");
  auto r = set_widget_enabled(app_, store_, WidgetKind::Graph, true, threads());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("sqlite error: ")) << r.error();
  EXPECT_TRUE(threads_started_.empty());
}

TEST_F(WidgetWindows, TheDeferredRestoreSyncsThreeTimesAndReportsEachPass) {
  enable(WidgetKind::Graph);
  spawn_widget_restore(app_, threads());
  EXPECT_EQ(threads_started_, (std::vector<std::string>{"pelvorn-widget-restore"}));
  EXPECT_EQ(sleeps_, (std::vector{2000ms, 6000ms, 15000ms}));
  EXPECT_EQ(window_count(), 0u);

  EXPECT_EQ(app_->run_posted(), 3);
  EXPECT_TRUE(window(WidgetKind::Graph)->visible);
  EXPECT_EQ(lines_, (std::vector<std::string>{"Pelvorn: deferred widget restore ok (2000ms)",
                                              "Pelvorn: deferred widget restore ok (6000ms)",
                                              "Pelvorn: deferred widget restore ok (15000ms)"}));

  // It restores by the board: a store that fails meanwhile changes nothing.
  lines_.clear();
  exec("DROP TABLE meta");
  app_->remove_window("widget-graph");
  widget_restore_thread(app_, threads());
  app_->run_posted();
  EXPECT_EQ(lines_.size(), 3u);
  EXPECT_TRUE(window(WidgetKind::Graph)->visible);
}

}  // namespace
}  // namespace pelvorn::widgets
