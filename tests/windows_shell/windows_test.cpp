// Windows, the main-thread queue and the tray of the Win32 shell, read back
// through Win32.

#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fake_web_view.hpp"
#include "window_test_support.hpp"
#include "shell/windows/dpi.hpp"
#include "shell/windows/main_queue.hpp"
#include "shell/windows/monitors.hpp"
#include "shell/windows/win_app.hpp"

namespace pelvorn::shell::win {
namespace {

using testing::def_of;
using testing::pump;

// Holds one app over a fake web view and records the kind of each window event it reports. The
// event callback captures this object's address, so a Shell must stay where it was built: copying
// or moving it would leave the callback writing to the old one.
struct Shell {
  // Declared ahead of app, so it is destroyed after the app reference is released. Tests look at
  // pages.back() for the page of the window made last.
  testing::FakeWebViewFactory factory;
  std::shared_ptr<WinApp> app;
  std::vector<platform::WindowEvent::Kind> events;
  // Read at each close request, not when the window is made, so a test can refuse one close and
  // allow the next on the same window.
  bool prevent_close = false;

  Shell() {
    platform::ShellConfig config;
    // The kind is recorded before the veto is decided, so a refused close still leaves a
    // CloseRequested in events.
    config.on_window_event = [this](platform::App&, platform::Window&, platform::WindowEvent& e) {
      events.push_back(e.kind());
      if (e.kind() == platform::WindowEvent::Kind::CloseRequested && prevent_close) e.prevent_close();
    };
    app = std::make_shared<WinApp>(std::move(config), factory);
  }
  // Creates the window, pumps so that work posted during creation has run, then looks the host up
  // by label. A failed creation is reported but does not stop the test, so callers must assert on
  // the returned pointer before using it.
  std::shared_ptr<HostWindow> make(const platform::WindowDefinition& def) {
    auto w = app->create_window(def);
    EXPECT_TRUE(w.has_value()) << (w ? "" : w.error());
    pump();
    return app->host(def.label);
  }
};


// One definition flag and the Win32 bits it must set and clear. change edits a def_of() window;
// being a plain function pointer, it accepts only lambdas without captures. A mask of 0 demands
// nothing, since any value masked with 0 equals 0.
struct FlagCase {
  const char* name;
  void (*change)(platform::WindowDefinition&);
  LONG_PTR style_on, style_off, ex_on, ex_off;
};

class WindowFlags : public ::testing::TestWithParam<FlagCase> {};

TEST_P(WindowFlags, EachFlagReadsBackAsItsWin32Style) {
  NEEDS_DISPLAY();
  Shell shell;
  auto def = def_of("w");
  GetParam().change(def);
  auto w = shell.make(def);
  ASSERT_TRUE(w);
  const LONG_PTR style = GetWindowLongPtrW(w->hwnd(), GWL_STYLE);
  const LONG_PTR ex = GetWindowLongPtrW(w->hwnd(), GWL_EXSTYLE);
  // Compared with the whole mask rather than with zero, because a mask may hold several bits:
  // WS_CAPTION alone is WS_BORDER and WS_DLGFRAME together, and one of them is not enough.
  EXPECT_EQ(style & GetParam().style_on, GetParam().style_on);
  EXPECT_EQ(style & GetParam().style_off, 0);
  EXPECT_EQ(ex & GetParam().ex_on, GetParam().ex_on);
  EXPECT_EQ(ex & GetParam().ex_off, 0);
}

// Every case starts from a hidden window with the definition's defaults, so the cases with an
// empty change check those defaults. The name becomes part of the test's name: it must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Definitions, WindowFlags,
    ::testing::Values(
        FlagCase{"decorated", [](platform::WindowDefinition&) {}, WS_CAPTION | WS_SYSMENU | WS_THICKFRAME |
                 WS_MINIMIZEBOX | WS_MAXIMIZEBOX, WS_POPUP, WS_EX_APPWINDOW, WS_EX_TOPMOST | WS_EX_TOOLWINDOW},
        FlagCase{"frameless", [](platform::WindowDefinition& d) { d.decorations = false; d.resizable = false; },
                 WS_POPUP, WS_CAPTION | WS_THICKFRAME, 0, 0},
        FlagCase{"fixed_size", [](platform::WindowDefinition& d) { d.resizable = false; }, WS_CAPTION,
                 WS_THICKFRAME | WS_MAXIMIZEBOX, 0, 0},
        FlagCase{"no_minimize", [](platform::WindowDefinition& d) { d.minimizable = false; }, WS_MAXIMIZEBOX,
                 WS_MINIMIZEBOX, 0, 0},
        FlagCase{"no_maximize", [](platform::WindowDefinition& d) { d.maximizable = false; }, WS_MINIMIZEBOX,
                 WS_MAXIMIZEBOX, 0, 0},
        FlagCase{"always_on_top", [](platform::WindowDefinition& d) { d.always_on_top = true; }, 0, 0,
                 WS_EX_TOPMOST, 0},
        FlagCase{"skip_taskbar", [](platform::WindowDefinition& d) { d.skip_taskbar = true; }, 0, 0,
                 WS_EX_TOOLWINDOW, WS_EX_APPWINDOW},
        FlagCase{"visible", [](platform::WindowDefinition& d) { d.visible = true; }, WS_VISIBLE, 0, 0, 0},
        FlagCase{"hidden", [](platform::WindowDefinition&) {}, 0, WS_VISIBLE, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Windows, InnerSizeIsTheDefinitionsLogicalSizeAtTheWindowsDpi) {
  NEEDS_DISPLAY();
  Shell shell;
  // Both windows live in one Shell, hence the two labels. The definition is in logical units and
  // inner_size() in physical pixels: at 144 dpi, 320 x 200 must read back as 480 x 300.
  for (bool decorated : {true, false}) {
    auto def = def_of(decorated ? "framed" : "bare");
    def.decorations = decorated;
    auto w = shell.make(def);
    ASSERT_TRUE(w);
    const unsigned dpi = window_dpi(w->hwnd());
    auto inner = w->inner_size();
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->width, static_cast<std::uint32_t>(to_physical(320, dpi))) << def.label;
    EXPECT_EQ(inner->height, static_cast<std::uint32_t>(to_physical(200, dpi))) << def.label;
    EXPECT_DOUBLE_EQ(*w->scale_factor(), dpi / 96.0);
    // The page fills the client area, but for a frameless window's sizing band.
    const LONG band = decorated ? 0 : to_physical(HostWindow::kSizingBand, dpi);
    EXPECT_EQ(shell.factory.pages.back()->bounds.right, static_cast<LONG>(inner->width) - band);
    // set_size() takes logical units too, and the page must follow the new client area without any
    // pumping in between.
    ASSERT_TRUE(w->set_size({400, 300}));
    EXPECT_EQ(w->inner_size()->width, static_cast<std::uint32_t>(to_physical(400, dpi))) << def.label;
    EXPECT_EQ(shell.factory.pages.back()->bounds.bottom, to_physical(300, dpi) - band);
  }
}

// Pure arithmetic, so it needs no display. The factor is dpi / 96: at 144, 320 * 1.5 = 480. A
// negative length gives 0 rather than -8 or -7.
TEST(Windows, LogicalToPhysicalFollowsTheDpi) {
  EXPECT_EQ(to_physical(320, 96), 320);
  EXPECT_EQ(to_physical(320, 144), 480);  // 150 %
  EXPECT_EQ(to_physical(333, 144), 500);  // 499.5 rounds up
  EXPECT_EQ(to_physical(-5, 144), 0);
}

TEST(Windows, PositionCentringAndMinimumSize) {
  NEEDS_DISPLAY();
  Shell shell;
  auto placed = def_of("placed");
  // Without decorations or a frame to add, the outer position can be compared directly with the
  // position asked for.
  placed.decorations = false;
  placed.position = platform::PhysicalPosition{40, 60};
  auto a = shell.make(placed);
  ASSERT_TRUE(a);
  EXPECT_EQ(*a->outer_position(), (platform::PhysicalPosition{40, 60}));

  auto centred = def_of("centred");
  centred.decorations = false;
  centred.centered = true;
  auto b = shell.make(centred);
  ASSERT_TRUE(b);
  auto monitor = win::primary_monitor();
  ASSERT_TRUE(monitor);
  const auto& work = monitor->work_area;
  const auto p = *b->outer_position();
  const auto s = *b->inner_size();
  // Centring is within the work area, which leaves out the taskbar and may not start at 0. With a
  // work area 1920 wide and a window 320 wide, the offset is (1920 - 320) / 2 = 800. The sizes are
  // cast to int first so that a window larger than the work area gives a negative offset instead
  // of an unsigned wrap.
  EXPECT_EQ(p.x, work.position.x + (static_cast<int>(work.size.width) - static_cast<int>(s.width)) / 2);
  EXPECT_EQ(p.y, work.position.y + (static_cast<int>(work.size.height) - static_cast<int>(s.height)) / 2);

  auto bounded = def_of("bounded");
  bounded.min_inner_size = platform::LogicalSize{300, 150};
  bounded.max_inner_size = platform::LogicalSize{500, 400};
  auto c = shell.make(bounded);
  ASSERT_TRUE(c);
  MINMAXINFO mm{};
  // Sent by hand, this runs the window procedure at once and returns the limits it would give the
  // system during a resize. mm starts zeroed, so the values read afterwards come from the window's
  // handling of the message.
  SendMessageW(c->hwnd(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mm));
  RECT frame{0, 0, 300, 150};
  AdjustWindowRectExForDpi(&frame, GetWindowLongW(c->hwnd(), GWL_STYLE), FALSE, GetWindowLongW(c->hwnd(), GWL_EXSTYLE),
                           window_dpi(c->hwnd()));
  EXPECT_EQ(mm.ptMinTrackSize.x, frame.right - frame.left);
  EXPECT_EQ(mm.ptMinTrackSize.y, frame.bottom - frame.top);
  EXPECT_GT(mm.ptMaxTrackSize.x, mm.ptMinTrackSize.x);
}

TEST(Windows, NotClosableGraysTheCloseCommand) {
  NEEDS_DISPLAY();
  Shell shell;
  auto def = def_of("sticky");
  def.closable = false;
  auto w = shell.make(def);
  ASSERT_TRUE(w);
  // FALSE asks for this window's own copy of the system menu. TRUE would reset the menu to the
  // default and lose the state under test.
  const UINT state = GetMenuState(GetSystemMenu(w->hwnd(), FALSE), SC_CLOSE, MF_BYCOMMAND);
  EXPECT_TRUE(state & MF_GRAYED);
}

TEST(Windows, APreventedCloseLeavesTheWindowOpenAndAnAllowedOneDestroysIt) {
  NEEDS_DISPLAY();
  Shell shell;
  auto w = shell.make(def_of("main"));
  auto other = shell.make(def_of("other"));  // the last window's close ends the loop
  ASSERT_TRUE(w);
  shell.prevent_close = true;
  // close() reports success even when the handler refuses: the result says that the request was
  // made, not that the window is gone.
  ASSERT_TRUE(w->close());
  EXPECT_TRUE(w->alive());
  EXPECT_TRUE(IsWindow(w->hwnd()));
  EXPECT_EQ(shell.app->get_window("main"), w);

  shell.prevent_close = false;
  // Drops what the refused close recorded, so the Destroyed found below can only come from the
  // second close.
  shell.events.clear();
  ASSERT_TRUE(w->close());
  // The test's shared pointer keeps the HostWindow object after its Win32 window is destroyed.
  // Such an object reports itself not alive and its calls return an error, as show() does below.
  EXPECT_FALSE(w->alive());
  EXPECT_EQ(shell.app->get_window("main"), nullptr);
  EXPECT_NE(std::find(shell.events.begin(), shell.events.end(), platform::WindowEvent::Kind::Destroyed),
            shell.events.end());
  EXPECT_FALSE(w->show().has_value());
  // The label is free again.
  EXPECT_TRUE(shell.app->create_window(def_of("main")).has_value());
  // The window just created holds the label now, so a second one with the same label is refused.
  EXPECT_FALSE(shell.app->create_window(def_of("main")).has_value());
}

TEST(Windows, SwitchesChangeTheWindowsStyles) {
  NEEDS_DISPLAY();
  Shell shell;
  auto w = shell.make(def_of("w"));
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->set_always_on_top(true));
  EXPECT_TRUE(GetWindowLongPtrW(w->hwnd(), GWL_EXSTYLE) & WS_EX_TOPMOST);
  ASSERT_TRUE(w->set_always_on_top(false));
  EXPECT_FALSE(GetWindowLongPtrW(w->hwnd(), GWL_EXSTYLE) & WS_EX_TOPMOST);
  ASSERT_TRUE(w->set_ignore_cursor_events(true));
  EXPECT_TRUE(GetWindowLongPtrW(w->hwnd(), GWL_EXSTYLE) & WS_EX_TRANSPARENT);
  ASSERT_TRUE(w->set_ignore_cursor_events(false));
  EXPECT_FALSE(GetWindowLongPtrW(w->hwnd(), GWL_EXSTYLE) & WS_EX_TRANSPARENT);
  ASSERT_TRUE(w->show());
  EXPECT_TRUE(*w->is_visible());
  ASSERT_TRUE(w->hide());
  EXPECT_FALSE(*w->is_visible());
  ASSERT_TRUE(w->set_position({15, 25}));
  EXPECT_EQ(*w->outer_position(), (platform::PhysicalPosition{15, 25}));
  // Pixels take four bytes each, so a 2 x 2 icon needs 2 * 2 * 4 = 16 bytes. The 3-byte icon below
  // does not match its stated size and must be refused.
  platform::Icon icon{2, 2, std::vector<std::uint8_t>(16, 200)};
  EXPECT_TRUE(w->set_icon(icon));
  EXPECT_FALSE(w->set_icon(platform::Icon{2, 2, {1, 2, 3}}));
}

TEST(Windows, ThePageGetsTheWebView2BridgeAndTheAppsOrigin) {
  NEEDS_DISPLAY();
  Shell shell;
  auto def = def_of("widget-x");
  def.url = "/widgets.html";
  def.transparent = true;
  ASSERT_TRUE(shell.make(def));
  // What the app asked of the web view, as the fake kept it. The definition's path is joined to
  // the app's origin, and the window's label is written into the bridge script as a quoted string.
  const auto& setup = shell.factory.pages.back()->setup;
  EXPECT_EQ(setup.url, "https://pelvorn.localhost/widgets.html");
  EXPECT_TRUE(setup.transparent);
  EXPECT_NE(setup.bridge_script.find("chrome.webview"), std::string::npos);
  EXPECT_NE(setup.bridge_script.find("\"widget-x\""), std::string::npos);
  // messageHandlers belongs to WebKit's bridge, which WebView2 does not offer, so the script must
  // not mention it.
  EXPECT_EQ(setup.bridge_script.find("messageHandlers"), std::string::npos);
  EXPECT_FALSE(setup.developer_tools);
}

TEST(Windows, NavigationLeavesTheOriginNever) {
  NEEDS_DISPLAY();
  Shell shell;
  ASSERT_TRUE(shell.make(def_of("main")));
  auto& events = shell.factory.pages.back()->events;
  EXPECT_TRUE(events.on_navigation("https://pelvorn.localhost/index.html", false));
  // The app's origin is a plain prefix of this address, yet the host is a different one. A check
  // that only compares the start of the string would let it through.
  EXPECT_FALSE(events.on_navigation("https://pelvorn.localhost.evil.test/", false));
  EXPECT_FALSE(events.on_navigation("file:///C:/windows/win.ini", true));
  EXPECT_FALSE(events.on_navigation("javascript:alert(1)", true));
}

TEST(MainQueue, TasksPostedFromManyThreadsRunOnTheMainThreadInEachThreadsOrder) {
  NEEDS_DISPLAY();
  Shell shell;
  ASSERT_TRUE(shell.make(def_of("main")));
  constexpr int kThreads = 8, kEach = 200;
  const auto main_id = std::this_thread::get_id();
  // Only the posted tasks touch seen and done, and they are expected on the main thread alone, so
  // neither needs a lock. off_main is atomic because it counts exactly the runs that break that
  // expectation.
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<int> off_main{0};
  int done = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // t and i are copied because the loop variables have moved on or gone by the time the task
        // runs. The rest is captured by reference and outlives run_loop().
        shell.app->post([&, t, i] {
          if (std::this_thread::get_id() != main_id) ++off_main;
          seen[t].push_back(i);
          // The last of the 8 * 200 = 1600 tasks ends the loop, so a lost task would leave
          // run_loop() waiting. The 7 shows that the exit code is handed through.
          if (++done == kThreads * kEach) shell.app->exit(7);
        });
      }
    });
  }
  // The threads are joined before the loop starts, so post() must not wait for the main thread to
  // run the task: that would deadlock here.
  for (auto& th : threads) th.join();
  EXPECT_EQ(shell.app->run_loop(), 7);
  EXPECT_EQ(off_main.load(), 0);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kEach));
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
  }
}

// A task that runs a modal loop (the system's move loop of a window drag)
// lets the queue go on from inside it: the tasks queued before it was posted
// run first, then what it posted.
TEST(MainQueue, ATaskInAModalLoopLetsTheTasksBehindItRunInTheirOrder) {
  NEEDS_DISPLAY();
  MainQueue queue;
  ASSERT_TRUE(queue.ok());
  std::vector<std::string> order;
  // Nothing runs until the pump_until() at the end, so the second task is already queued when this
  // one starts. The inner pump_until() then runs that task, followed by the one posted from here,
  // bringing order to 3 entries; only then does "drag ends" make it 4.
  queue.post([&] {
    order.emplace_back("drag starts");
    queue.post([&] { order.emplace_back("posted during the drag"); });
    testing::pump_until([&] { return order.size() == 3; });  // the move loop
    order.emplace_back("drag ends");
  });
  queue.post([&] { order.emplace_back("queued before the drag"); });
  ASSERT_TRUE(testing::pump_until([&] { return order.size() == 4; }));
  EXPECT_EQ(order, (std::vector<std::string>{"drag starts", "queued before the drag", "posted during the drag",
                                             "drag ends"}));
}

TEST(Tray, TheIconIsAddedWithItsMenuAndRemovedWithTheShell) {
  NEEDS_DISPLAY();
  // These stand outside the inner block because the tray's callbacks write to them, and because
  // the window handle is needed once the Shell is gone.
  std::vector<std::string> chosen;
  std::vector<platform::TrayIconEvent> clicks;
  HWND tray_window = nullptr;
  {
    Shell shell;
    platform::TrayDefinition def;
    def.id = "main";
    def.tooltip = "Pelvorn";
    def.icon = platform::Icon{2, 2, std::vector<std::uint8_t>(16, 255)};
    // Each entry is an id, the text shown and whether it is enabled. The disabled one at index 1
    // must come out grayed.
    def.menu = {{"show", "Show Pelvorn", true}, {"lockdown", "Lockdown", false}, {"quit", "Quit", true}};
    def.menu_on_left_click = false;
    def.on_menu_event = [&](const std::string& id) { chosen.push_back(id); };
    def.on_icon_event = [&](const platform::TrayIconEvent& e) { clicks.push_back(e); };
    ASSERT_TRUE(shell.app->build_tray(def));
    EXPECT_FALSE(shell.app->build_tray(def));  // one icon per process
    TrayIcon* tray = shell.app->tray();
    ASSERT_NE(tray, nullptr);
    tray_window = tray->window();

    HMENU menu = tray->menu();
    ASSERT_EQ(GetMenuItemCount(menu), 3);
    wchar_t text[64];
    GetMenuStringW(menu, 0, text, 64, MF_BYPOSITION);
    EXPECT_STREQ(text, L"Show Pelvorn");
    EXPECT_TRUE(GetMenuState(menu, 1, MF_BYPOSITION) & MF_GRAYED);
    EXPECT_FALSE(GetMenuState(menu, 2, MF_BYPOSITION) & MF_GRAYED);

    // A command number is kFirstCommand plus the item's index, so + 2 picks the third entry. The
    // handler receives its id, "quit", not its text.
    SendMessageW(tray_window, WM_COMMAND, TrayIcon::kFirstCommand + 2, 0);
    EXPECT_EQ(chosen, std::vector<std::string>{"quit"});
    // With menu_on_left_click false this only reports a click. If it opened the menu, SendMessageW
    // would not return until the menu closed.
    SendMessageW(tray_window, TrayIcon::kCallbackMessage, 0, WM_LBUTTONUP);
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0].kind, platform::TrayIconEvent::Kind::Click);
    EXPECT_EQ(clicks[0].button, platform::TrayIconEvent::Button::Left);
    EXPECT_EQ(clicks[0].state, platform::TrayIconEvent::State::Up);

    // Used as a probe: with no uFlags set, NIM_MODIFY changes nothing and succeeds only if an icon
    // with this window and id exists.
    NOTIFYICONDATAW d{};
    d.cbSize = sizeof(d);
    d.hWnd = tray_window;
    d.uID = 1;
    EXPECT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &d)) << "the icon is in the notification area";
    // Explorer restarted: the icon is added again.
    Shell_NotifyIconW(NIM_DELETE, &d);
    // RegisterWindowMessageW returns the same number for the same string throughout the session,
    // so this is the very message the taskbar broadcasts when it is created.
    SendMessageW(tray_window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &d));
  }
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof(d);
  d.hWnd = tray_window;
  d.uID = 1;
  EXPECT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &d)) << "the icon is gone with the shell";
  EXPECT_FALSE(IsWindow(tray_window));
}

TEST(Tray, MouseMessagesMapToTheContractsClickKinds) {
  using K = platform::TrayIconEvent::Kind;
  using B = platform::TrayIconEvent::Button;
  using S = platform::TrayIconEvent::State;
  // The first and the two before last fields are the inputs of react(): the message, whether a
  // left click opens the menu, and whether the icon is anchored. The others are the answer
  // expected.
  struct Case {
    UINT message;
    K kind;
    B button;
    S state;
    bool menu_on_left, anchored, opens;
  };
  const Case cases[] = {
      {WM_LBUTTONDOWN, K::Click, B::Left, S::Down, true, true, false},
      {WM_LBUTTONUP, K::Click, B::Left, S::Up, true, true, true},
      {WM_LBUTTONUP, K::Click, B::Left, S::Up, false, true, false},
      // Version 4 opens the menu with the WM_CONTEXTMENU that follows.
      {WM_RBUTTONUP, K::Click, B::Right, S::Up, false, true, false},
      {WM_RBUTTONUP, K::Click, B::Right, S::Up, false, false, true},
      {WM_MBUTTONDOWN, K::Click, B::Middle, S::Down, true, true, false},
      {WM_LBUTTONDBLCLK, K::DoubleClick, B::Left, S::Up, true, true, false},
      {WM_MOUSEMOVE, K::Move, B::Left, S::Up, true, true, false},
      // Enter or space on the focused icon: its left click.
      {NIN_KEYSELECT, K::Click, B::Left, S::Up, false, true, false},
      {NIN_KEYSELECT, K::Click, B::Left, S::Up, true, true, true},
  };
  for (const auto& c : cases) {
    // Called without a tray or a window: the answer depends on the arguments alone, so this test
    // needs no display.
    const auto r = TrayIcon::react(c.message, c.menu_on_left, c.anchored);
    ASSERT_TRUE(r.event) << c.message;
    EXPECT_EQ(r.event->kind, c.kind) << c.message;
    EXPECT_EQ(r.event->button, c.button) << c.message;
    EXPECT_EQ(r.event->state, c.state) << c.message;
    EXPECT_EQ(r.open_menu, c.opens) << c.message << (c.anchored ? " anchored" : "");
  }
  EXPECT_FALSE(TrayIcon::react(WM_KEYDOWN, true).event);
  // The context menu message opens the menu without reporting a click, even when left clicks are
  // set not to open it.
  const auto context = TrayIcon::react(WM_CONTEXTMENU, false);
  EXPECT_FALSE(context.event);
  EXPECT_TRUE(context.open_menu);
}

// The menu opened by keyboard (Shift+F10 or the menu key on the focused
// icon) opens at the icon's anchor, not wherever the pointer is.
RECT g_menu_rect{};
// Counts the timer calls that found no visible menu. It is global, like the rectangle, because a
// timer callback has no parameter for the test's own data.
int g_menu_looks = 0;
// Runs from inside the menu's modal loop, which dispatches timer messages. #32768 is the system's
// window class for menus. EndMenu() closes the menu and so lets the test's blocked SendMessageW
// return; 100 looks 100 ms apart make the 10 s limit.
void CALLBACK read_and_close_menu(HWND, UINT, UINT_PTR, DWORD) {
  HWND menu = FindWindowW(L"#32768", nullptr);
  // A menu that never shows is closed too, after 10 s.
  if ((!menu || !IsWindowVisible(menu)) && ++g_menu_looks < 100) return;
  if (menu) GetWindowRect(menu, &g_menu_rect);
  EndMenu();
}

TEST(Tray, TheMenuOpensAtTheIconsAnchor) {
  NEEDS_DISPLAY();
  Shell shell;
  platform::TrayDefinition def;
  def.id = "main";
  def.tooltip = "Pelvorn";
  def.menu = {{"show", "Show Pelvorn", true}, {"quit", "Quit", true}};
  ASSERT_TRUE(shell.app->build_tray(def));
  HWND tray_window = shell.app->tray()->window();
  // Puts the pointer well away from the anchor, so a menu opened at the pointer would have its
  // left edge near 600 instead of 200.
  SetCursorPos(600, 500);
  g_menu_rect = {};
  g_menu_looks = 0;
  // Must be set before the message is sent, since that call blocks while the menu is open. Without
  // a window the id passed in is ignored, so the returned one is kept for KillTimer().
  const UINT_PTR timer = SetTimer(nullptr, 0, 100, &read_and_close_menu);
  // In the version 4 layout, wParam carries the anchor's x and y, and lParam the event in its low
  // word and the icon's id in its high word.
  SendMessageW(tray_window, TrayIcon::kCallbackMessage, MAKEWPARAM(200, 300), MAKELPARAM(WM_CONTEXTMENU, 1));
  KillTimer(nullptr, timer);
  // The menu's lower left corner sits on the anchor (200, 300), so the menu extends upwards from
  // it.
  EXPECT_EQ(g_menu_rect.left, 200);
  EXPECT_EQ(g_menu_rect.bottom, 300);
}

}  // namespace
}  // namespace pelvorn::shell::win
