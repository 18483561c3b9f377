/*
 * Checks what closing a window, the tray menu and the tray icon do to the main window, the widgets
 * and the program's exit. The tests call on_window_event, build_tray and show_main_window on a
 * fake shell, and most of them use tray actions that only record their calls in the fixture. Work
 * posted to the main loop waits until a test calls run_posted, so the state can be checked before
 * and after it. The last two tests bring in a second thread to show that the menu and the icon
 * never block on slow work.
 */
#include "app/tray_and_close.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/context.hpp"
#include "commands/dispatch.hpp"
#include "fakes/fake_shell.hpp"
#include "storage/main_thread_guard.hpp"
#include "support/temp_dir.hpp"
#include "widgets/widget_board.hpp"
#include "widgets/widget_windows.hpp"

namespace pelvorn::app {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using pelvorn::testing::FakeApp;
using pelvorn::testing::TempDir;
using E = platform::TrayIconEvent;

// The fake shell with "main" and the overlay, and tray actions that record
// what they were asked.
class MainWindowTest : public ::testing::Test {
 protected:
  MainWindowTest() {
    (void)app.create_window(main_window_definition());
    platform::WindowDefinition overlay;
    overlay.label = "notifications";
    (void)app.create_window(overlay);
    // The gate is reached through a free function and outlives the fixture. It is lowered here and
    // in the destructor, since a gate left set would make the next test's close of "main" exit
    // instead of hide.
    commands::update_gate().store(false);
    // Records the board found in the app's state, null if none is registered, and then fails on
    // purpose. Every show that uses this action therefore also proves that a widget error does not
    // stop it.
    actions.sync_widget_windows = [this](platform::App& a) -> platform::ShellResult {
      widget_syncs.push_back(widgets::widget_board(a).get());
      return std::unexpected(std::string("widget graph: dropped"));
    };
    // Calls done before returning and reads lockdown_result at that moment, so a test can change
    // the outcome between two menu clicks.
    actions.exit_lockdown = [this](storage::StorageHandle s, LockdownDone done) {
      lockdown_exits.push_back(s.get());
      done(lockdown_result);
    };
    actions.print = [this](std::string_view line) { printed.emplace_back(line); };
  }
  ~MainWindowTest() override { commands::update_gate().store(false); }

  // Hands the event back so that the caller can ask whether the close was prevented. The window
  // must exist, because the pointer is dereferenced unchecked.
  platform::WindowEvent close(const std::string& label) {
    platform::WindowEvent e(platform::WindowEvent::Kind::CloseRequested);
    on_window_event(app, *app.window(label), e);
    return e;
  }
  // The store and the widget board read from it, as setup registers them.
  storage::Storage& register_store() {
    // The store is opened first because the board is loaded from it. The fixture keeps both
    // handles, so tests can compare the recorded pointers with them.
    db = std::move(*storage::open_database(dir / "pelvorn.db"));
    app.state().manage("db", db);
    board = std::move(*widgets::WidgetBoard::load(*db));
    app.state().manage(std::string(widgets::kWidgetBoardState), board);
    return *db;
  }
  // Builds the tray on first use and returns the same one afterwards. Tests that replace an action
  // do so before their first call here.
  const platform::TrayDefinition& tray() {
    if (!app.tray) {
      EXPECT_TRUE(build_tray(app, default_window_icon(), actions));
    }
    return *app.tray;
  }
  std::shared_ptr<testing::FakeWindow> main() { return app.window("main"); }

  TempDir dir;
  FakeApp app;
  storage::StorageHandle db;
  std::shared_ptr<widgets::WidgetBoard> board;
  TrayActions actions;
  // These raw pointers are compared for identity only; a null entry means that the action ran
  // while no board was registered.
  std::vector<const widgets::WidgetBoard*> widget_syncs;
  std::vector<storage::Storage*> lockdown_exits;
  std::expected<FirewallSyncResult, std::string> lockdown_result =
      FirewallSyncResult{FirewallSyncState::Synced, "Windows Firewall rules updated"};
  std::vector<std::string> printed;
};

TEST_F(MainWindowTest, ClosingMainHidesItUnlessTheUpdateGateIsSet) {
  auto e = close("main");
  EXPECT_TRUE(e.close_prevented());
  EXPECT_FALSE(main()->visible);
  EXPECT_TRUE(app.exit_codes().empty());

  // With the gate set the close is still prevented, but the program is asked to exit with code 0,
  // so the exit goes through the app and not through the window being destroyed.
  commands::update_gate().store(true);
  main()->visible = true;
  e = close("main");
  EXPECT_TRUE(e.close_prevented());
  EXPECT_THAT(app.exit_codes(), ElementsAre(0));

  commands::update_gate().store(false);
  // The list still holds the single 0 from the step before, which shows that this close asked for
  // no second exit.
  e = close("main");
  EXPECT_FALSE(main()->visible);
  EXPECT_THAT(app.exit_codes(), ElementsAre(0)) << "hides again once the gate is lowered";
}

// Alt+F4 on the toast overlay (a click on a toast makes it the active
// window) would lose every later toast and ask until the next start: it is
// only hidden, whatever the update gate says.
TEST_F(MainWindowTest, ClosingTheToastOverlayOnlyHidesIt) {
  for (const bool gate : {false, true}) {
    commands::update_gate().store(gate);
    auto overlay = app.window("notifications");
    overlay->visible = true;
    auto e = close("notifications");
    EXPECT_TRUE(e.close_prevented()) << "gate " << gate;
    EXPECT_FALSE(overlay->visible) << "gate " << gate;
    // An empty list here shows that closing the overlay does not touch the main window, even with
    // the gate set.
    EXPECT_TRUE(main()->ops.empty());
    EXPECT_TRUE(app.exit_codes().empty());
  }
}

TEST_F(MainWindowTest, OtherWindowsAndOtherEventsKeepTheShellsDefault) {
  // The gate is set so that a handler which looked at it before the window's label or the event's
  // kind would exit here and fail the test.
  commands::update_gate().store(true);
  platform::WindowDefinition widget;
  widget.label = "widget-traffic";
  (void)app.create_window(widget);
  EXPECT_FALSE(close("widget-traffic").close_prevented());
  platform::WindowEvent focus(platform::WindowEvent::Kind::Focused);
  on_window_event(app, *main(), focus);
  EXPECT_FALSE(focus.close_prevented());
  EXPECT_TRUE(main()->ops.empty());
  EXPECT_TRUE(app.exit_codes().empty());
}

TEST_F(MainWindowTest, TheTrayHasItsIdentityMenuAndRightClickMenu) {
  const auto& t = tray();
  EXPECT_EQ(t.id, "pelvorn-tray");
  EXPECT_EQ(t.tooltip, "Pelvorn \u2014 network visibility");
  EXPECT_FALSE(t.menu_on_left_click);
  ASSERT_TRUE(t.icon);
  std::vector<std::string> items;
  // Each item is folded into one text, such as "tray_hide=Hide", so a single comparison covers
  // order, ids, labels and the enabled state.
  for (const auto& i : t.menu) items.push_back(i.id + "=" + i.label + (i.enabled ? "" : " (disabled)"));
  EXPECT_THAT(items, ElementsAre("tray_show=Show Pelvorn", "tray_hide=Hide",
                                 "tray_exit_lockdown=Exit lockdown (Allow all)", "tray_quit=Quit Pelvorn"));
}

TEST_F(MainWindowTest, AShellThatCannotBuildTheTrayFailsTheCall) {
  app.tray_error = "tray: cannot create the indicator";
  auto r = build_tray(app, std::nullopt, actions);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "tray: cannot create the indicator");
}

TEST_F(MainWindowTest, ShowAndHideFromTheMenu) {
  register_store();
  const auto& t = tray();

  t.on_menu_event("tray_hide");
  t.on_menu_event("tray_hide");  // already hidden: nothing changes
  EXPECT_FALSE(main()->visible);
  EXPECT_THAT(widget_syncs, IsEmpty()) << "hiding leaves the widgets alone";

  // Clearing the list leaves only the calls made by the show. A minimized window has to be
  // restored before it is shown and focused, and the order is part of the check.
  main()->minimized = true;
  main()->ops.clear();
  t.on_menu_event("tray_show");
  EXPECT_THAT(main()->ops, ElementsAre("unminimize", "show", "set_focus"));
  EXPECT_TRUE(main()->visible);
  EXPECT_FALSE(main()->minimized);
  EXPECT_TRUE(main()->focused);
  EXPECT_THAT(widget_syncs, ElementsAre(board.get())) << "showing re-applies the widgets; their error is dropped";
  EXPECT_THAT(printed, IsEmpty());

  // An unknown id is ignored. The exit list is checked before the quit item runs, so the 0 that
  // follows can only come from that item.
  t.on_menu_event("no_such_item");
  EXPECT_TRUE(app.exit_codes().empty());
  t.on_menu_event("tray_quit");
  EXPECT_THAT(app.exit_codes(), ElementsAre(0));
}

TEST_F(MainWindowTest, OnlyTheReleaseOfALeftClickShowsTheWindow) {
  register_store();
  main()->visible = false;
  const auto& t = tray();
  // Each event here differs from the accepted one, a left click being released, in one part only:
  // its state, its button or its kind.
  t.on_icon_event({E::Kind::Click, E::Button::Left, E::State::Down});
  t.on_icon_event({E::Kind::Click, E::Button::Right, E::State::Up});
  t.on_icon_event({E::Kind::Click, E::Button::Middle, E::State::Up});
  t.on_icon_event({E::Kind::DoubleClick, E::Button::Left, E::State::Up});
  for (auto k : {E::Kind::Enter, E::Kind::Move, E::Kind::Leave}) t.on_icon_event({k, E::Button::Left, E::State::Up});
  EXPECT_TRUE(main()->ops.empty());
  EXPECT_TRUE(widget_syncs.empty());

  t.on_icon_event({E::Kind::Click, E::Button::Left, E::State::Up});
  EXPECT_THAT(main()->ops, ElementsAre("unminimize", "show", "set_focus"));
  EXPECT_EQ(widget_syncs.size(), 1u);
}

TEST_F(MainWindowTest, ShowingWithoutTheStoreOrWithoutMainStillDoesTheRest) {
  // No store is registered at this point, yet the sync action is still called and records a null
  // board.
  show_main_window(app, actions.sync_widget_windows);
  EXPECT_THAT(main()->ops, ElementsAre("unminimize", "show", "set_focus"));
  EXPECT_THAT(widget_syncs, ElementsAre(nullptr)) << "asked, with no widget board registered yet";
  widget_syncs.clear();

  register_store();
  // With "main" gone there is no window to show, but the widgets are still placed.
  app.remove_window("main");
  show_main_window(app, actions.sync_widget_windows);
  EXPECT_THAT(widget_syncs, ElementsAre(board.get()));
}

TEST_F(MainWindowTest, WindowErrorsAreIgnoredWhenShowing) {
  main()->visible = false;
  // The first and last of the three calls fail, and all three are still made, so one refusal does
  // not keep the window hidden.
  main()->fail["unminimize"] = "not minimized";
  main()->fail["set_focus"] = "refused";
  show_main_window(app, actions.sync_widget_windows);
  EXPECT_THAT(main()->ops, ElementsAre("unminimize", "show", "set_focus"));
  EXPECT_TRUE(main()->visible);
}

TEST_F(MainWindowTest, ExitLockdownPrintsTheOutcomeAndShowsTheWindowOnSuccess) {
  main()->visible = false;
  const auto& t = tray();

  // Without a store the exit is never attempted; the menu prints why and stops.
  t.on_menu_event("tray_exit_lockdown");
  EXPECT_THAT(printed, ElementsAre("Pelvorn: database not ready for lockdown recovery"));
  EXPECT_TRUE(lockdown_exits.empty());

  auto& store = register_store();
  printed.clear();
  // A refusal prints its reason and leaves the window hidden, because there is no success to show.
  lockdown_result = std::unexpected(std::string("Firewall is not in lockdown mode"));
  t.on_menu_event("tray_exit_lockdown");
  EXPECT_THAT(printed, ElementsAre("Pelvorn: exit lockdown: Firewall is not in lockdown mode"));
  EXPECT_FALSE(main()->visible);
  EXPECT_TRUE(main()->ops.empty());

  printed.clear();
  // A sync that still waits for elevation counts as success, so it is printed as an exit and the
  // window is shown.
  lockdown_result = FirewallSyncResult{FirewallSyncState::PendingElevation, "Policy saved."};
  t.on_menu_event("tray_exit_lockdown");
  EXPECT_THAT(printed, ElementsAre("Pelvorn: lockdown exited \u2014 Policy saved."));
  // Two entries, one for the refused try and one for this; the first click had no store and added
  // none.
  EXPECT_THAT(lockdown_exits, ElementsAre(&store, &store));
  EXPECT_EQ(app.run_posted(), 1) << "the sync may end on another thread: the window is shown from the main loop";
  EXPECT_TRUE(main()->visible);
  EXPECT_TRUE(main()->focused);
  EXPECT_THAT(widget_syncs, ElementsAre(board.get()));
  EXPECT_TRUE(app.emitted().empty()) << "the outcome is only printed";
}

// The lockdown exit syncs, which may wait for the helper: with the command
// thread registered the menu returns at once and the window is shown from
// the main loop once the sync is done.
TEST_F(MainWindowTest, ExitLockdownWaitsOffTheMainThreadAndShowsTheWindowAfter) {
  main()->visible = false;
  auto& store = register_store();
  // Registering the command queue is what moves the exit off the calling thread. In the test
  // before this one no queue is registered and the exit runs inside the menu call.
  auto runtime = std::make_shared<commands::TaskRuntime>();
  app.state().manage(std::string(commands::kCommandQueueState), std::make_shared<commands::CommandQueue>(runtime));
  // One promise holds the job back and the other reports that it has finished, so the checks
  // between them see a menu call that returned while the sync was still open.
  std::promise<void> answer;
  std::shared_future<void> answered = answer.get_future().share();
  std::promise<void> exited;
  actions.exit_lockdown = [&](storage::StorageHandle s, LockdownDone done) {
    (void)answered.wait_for(std::chrono::seconds(30));  // the helper, slow to answer
    lockdown_exits.push_back(s.get());
    done(FirewallSyncResult{FirewallSyncState::Synced, "Allow all."});
    exited.set_value();
  };
  auto done = exited.get_future();
  tray().on_menu_event("tray_exit_lockdown");
  // The job is still held at its wait, so it is not writing to this list while the test reads it.
  EXPECT_TRUE(lockdown_exits.empty()) << "the menu did not wait for the sync";
  EXPECT_FALSE(main()->visible);

  answer.set_value();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  runtime.reset();  // waits for the command thread's job to end
  EXPECT_FALSE(main()->visible) << "the window is shown by the main loop";
  EXPECT_EQ(app.run_posted(), 1);
  EXPECT_TRUE(main()->visible);
  EXPECT_THAT(lockdown_exits, ElementsAre(&store));
  EXPECT_THAT(printed, ElementsAre("Pelvorn: lockdown exited \u2014 Allow all."));
}

// A tray click while another thread is in the store (a monitor pass, an
// export, a write waiting on another copy of the program) shows the main
// window and places the widgets at once: the main thread never enters the
// store after setup, and with the store's guard on it would stop the test
// if it did.
TEST_F(MainWindowTest, ATrayClickNeverWaitsOnTheStore) {
  register_store();
  // These writes need the store, so they are done before the holder thread occupies it. The
  // position written here, 300 by 200, is the one expected at the end.
  ASSERT_TRUE(widgets::write_widget_enabled(app, *db, WidgetKind::Dns, true));
  ASSERT_TRUE(widgets::write_widget_position(app, *db, WidgetKind::Dns, 300, 200));
  // The real sync replaces the recording one, since the point is whether it places widgets without
  // entering the store.
  actions.sync_widget_windows = widgets::resync_widget_windows;
  main()->visible = false;
  const auto& t = tray();

  std::promise<void> entered;
  std::promise<void> leave;
  // The holder stays inside a read until it is told to leave, which keeps the store busy for the
  // whole click.
  std::thread holder([&, left = leave.get_future().share()] {
    (void)db->read([&](const storage::StoreRead&) {
      entered.set_value();
      (void)left.wait_for(std::chrono::seconds(60));  // bounds only a click that waits
      return 0;
    });
  });
  // Waiting for this signal makes sure that the store is already held when the click begins.
  entered.get_future().wait();
  // The click runs on a thread of its own that plays the main thread, so a
  // wait shows as a click that has not come back.
  auto clicked = std::async(std::launch::async, [&] {
    storage::forbid_store_on_this_thread();
    t.on_icon_event({E::Kind::Click, E::Button::Left, E::State::Up});
    storage::allow_store_on_every_thread();
  });
  // Ten seconds is well under the holder's sixty, so a click that waits is noticed before the
  // holder gives up. The answer is taken before the holder is released; afterwards even a blocked
  // click could finish.
  const bool came_back = clicked.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // The holder is released and joined before any assertion can leave the test, because destroying
  // a joinable std::thread ends the process.
  leave.set_value();
  holder.join();
  clicked.wait();
  EXPECT_TRUE(came_back) << "the click waited for the store";
  EXPECT_TRUE(main()->visible);
  auto dns = app.window("widget-dns");
  ASSERT_TRUE(dns);
  EXPECT_TRUE(dns->visible);
  EXPECT_EQ(dns->position, (platform::PhysicalPosition{300, 200}));
}

}  // namespace
}  // namespace pelvorn::app
