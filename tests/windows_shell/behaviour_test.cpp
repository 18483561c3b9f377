// What a user meets in the Win32 shell: who has the keyboard, the edges a
// frameless window is resized by, where it sits maximized, the tray icon at
// the end, what is written when the session ends, the page that fails or
// stops, the answers that reach a page, and the window commands that run
// from the queue.

#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>

#include "fake_web_view.hpp"
#include "window_test_support.hpp"
#include "shell/page_bridge.hpp"
#include "shell/windows/win_app.hpp"

namespace pelvorn::shell::win {
namespace {

using testing::def_of;
using testing::pump;
using testing::pump_until;

// The main window's definition as the program gives it: frameless,
// resizable, focused.
platform::WindowDefinition main_def() {
  auto d = def_of("main");
  d.inner_size = {400, 300};
  d.decorations = false;
  d.visible = true;
  d.focused = true;
  d.position = platform::PhysicalPosition{100, 100};
  return d;
}

// A toast overlay or a desktop widget: never focused on creation.
platform::WindowDefinition unfocused_def(std::string label) {
  auto d = def_of(std::move(label));
  d.decorations = false;
  d.resizable = false;
  d.focused = false;
  d.skip_taskbar = true;
  d.always_on_top = true;
  d.transparent = true;
  d.position = platform::PhysicalPosition{700, 40};
  return d;
}

struct Shell {
  testing::FakeWebViewFactory factory;
  std::shared_ptr<WinApp> app;
  std::function<bool(const platform::Invoke&)> dispatcher;

  Shell() {
    platform::ShellConfig config;
    config.main_window = main_def();
    for (const char* command : {"plugin:window|start_dragging", "plugin:window|close", "plugin:window|show"}) {
      config.permissions.allow(command, {"main", "widget-traffic"});
    }
    config.invoke_handler = [this](const platform::Invoke& invoke) { return dispatcher && dispatcher(invoke); };
    app = std::make_shared<WinApp>(std::move(config), factory);
  }
  std::shared_ptr<HostWindow> make(const platform::WindowDefinition& def) {
    auto w = app->create_window(def);
    EXPECT_TRUE(w.has_value()) << (w ? "" : w.error());
    pump();
    return app->host(def.label);
  }
  // The page of `label` invokes a command, as the bridge script sends it.
  void invoke(const std::string& label, std::uint64_t id, const std::string& command) {
    auto page = factory.page_of(label);
    page->events.on_message(page->source,
                            "{\"id\":" + std::to_string(id) + ",\"message\":{\"cmd\":\"" + command + "\"}}");
  }
};

TEST(Focus, WindowsNotFocusedOnCreationLeaveTheKeyboardWhereItIs) {
  NEEDS_DISPLAY();
  struct Case {
    const char* name;
    void (*open)(HostWindow&);
  };
  const Case cases[] = {
      {"shown", [](HostWindow& w) { ASSERT_TRUE(w.show()); }},
      {"shown twice", [](HostWindow& w) { ASSERT_TRUE(w.show()); ASSERT_TRUE(w.show()); }},
      {"shown after a hide", [](HostWindow& w) { ASSERT_TRUE(w.show()); ASSERT_TRUE(w.hide()); ASSERT_TRUE(w.show()); }},
  };
  for (const auto& c : cases) {
    Shell shell;
    auto main = shell.make(main_def());
    ASSERT_TRUE(main);
    ASSERT_TRUE(main->set_focus());
    pump();
    ASSERT_EQ(GetActiveWindow(), main->hwnd()) << c.name;
    for (const char* label : {"notifications", "widget-traffic"}) {
      auto w = shell.make(unfocused_def(label));
      ASSERT_TRUE(w);
      c.open(*w);
      pump();
      EXPECT_TRUE(IsWindowVisible(w->hwnd())) << c.name << ", " << label;
      EXPECT_EQ(GetActiveWindow(), main->hwnd()) << c.name << ", " << label << " took the keyboard";
    }
  }
  // Created visible, the same.
  Shell shell;
  auto main = shell.make(main_def());
  ASSERT_TRUE(main->set_focus());
  pump();
  auto visible = unfocused_def("widget-traffic");
  visible.visible = true;
  auto w = shell.make(visible);
  EXPECT_TRUE(IsWindowVisible(w->hwnd()));
  EXPECT_EQ(GetActiveWindow(), main->hwnd());
}

// A click on a toast's button or on a widget leaves the user's application
// in front: neither window is activated by the mouse.
TEST(Focus, AClickOnTheOverlayOrAWidgetLeavesTheActiveWindowActive) {
  NEEDS_DISPLAY();
  Shell shell;
  auto main = shell.make(main_def());
  ASSERT_TRUE(main->set_focus());
  pump();
  ASSERT_EQ(GetActiveWindow(), main->hwnd());
  for (const char* label : {"notifications", "widget-traffic"}) {
    auto w = shell.make(unfocused_def(label));
    ASSERT_TRUE(w->show());
    pump();
    RECT r{};
    GetWindowRect(w->hwnd(), &r);
    SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    INPUT click[2]{};
    click[0].type = click[1].type = INPUT_MOUSE;
    click[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    click[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    ASSERT_EQ(SendInput(2, click, sizeof(INPUT)), 2u) << label;
    pump();
    EXPECT_EQ(SendMessageW(w->hwnd(), WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(w->hwnd()),
                           MAKELPARAM(HTCLIENT, WM_LBUTTONDOWN)),
              MA_NOACTIVATE)
        << label;
    EXPECT_EQ(GetActiveWindow(), main->hwnd()) << label << " took the foreground";
  }
}

TEST(Focus, TheFocusedWindowHandsTheKeyboardToItsPage) {
  NEEDS_DISPLAY();
  Shell shell;
  auto main = shell.make(main_def());
  auto page = shell.factory.page_of("main");
  const int before = page->focused;
  ASSERT_TRUE(main->set_focus());
  pump();
  EXPECT_EQ(GetFocus(), main->hwnd());
  EXPECT_GT(page->focused, before);
}

TEST(FramelessWindow, ItsEdgesAndCornersResizeIt) {
  NEEDS_DISPLAY();
  Shell shell;
  auto w = shell.make(main_def());
  ASSERT_TRUE(w);
  RECT r{};
  GetWindowRect(w->hwnd(), &r);
  const int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
  struct Case {
    POINT at;
    LRESULT hit;
  };
  const Case cases[] = {
      {{r.left, r.top}, HTTOPLEFT},          {{r.right - 1, r.top}, HTTOPRIGHT},
      {{r.left, r.bottom - 1}, HTBOTTOMLEFT}, {{r.right - 1, r.bottom - 1}, HTBOTTOMRIGHT},
      {{r.left + 1, cy}, HTLEFT},            {{r.right - 2, cy}, HTRIGHT},
      {{cx, r.top + 1}, HTTOP},              {{cx, r.bottom - 2}, HTBOTTOM},
      {{cx, cy}, HTCLIENT},                  {{r.left + 40, r.top + 40}, HTCLIENT},
  };
  for (const auto& c : cases) {
    const LRESULT hit = SendMessageW(w->hwnd(), WM_NCHITTEST, 0, MAKELPARAM(c.at.x, c.at.y));
    EXPECT_EQ(hit, c.hit) << "at " << c.at.x - r.left << "," << c.at.y - r.top;
  }
  // The page leaves the band to the window on all four sides.
  const RECT page = shell.factory.page_of("main")->bounds;
  RECT client{};
  GetClientRect(w->hwnd(), &client);
  EXPECT_GT(page.left, 0);
  EXPECT_GT(page.top, 0);
  EXPECT_LT(page.right, client.right);
  EXPECT_LT(page.bottom, client.bottom);

  // A window of fixed size has no band.
  auto fixed = unfocused_def("widget-traffic");
  auto f = shell.make(fixed);
  RECT fr{};
  GetWindowRect(f->hwnd(), &fr);
  EXPECT_EQ(SendMessageW(f->hwnd(), WM_NCHITTEST, 0, MAKELPARAM(fr.left, fr.top)), HTCLIENT);
  EXPECT_EQ(shell.factory.page_of("widget-traffic")->bounds.left, 0);
}

// Also when the system asks more: maximized onto a monitor larger than the
// primary one it grows ptMaxSize by the monitors' difference. Restored, the
// window has its own size again.
TEST(FramelessWindow, MaximizedItCoversTheWorkAreaExactly) {
  NEEDS_DISPLAY();
  Shell shell;
  auto w = shell.make(main_def());
  ASSERT_TRUE(w);
  RECT before{};
  GetWindowRect(w->hwnd(), &before);
  ShowWindow(w->hwnd(), SW_MAXIMIZE);
  ASSERT_TRUE(pump_until([&] { return IsZoomed(w->hwnd()) != FALSE; }));
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  GetMonitorInfoW(MonitorFromWindow(w->hwnd(), MONITOR_DEFAULTTONEAREST), &info);
  RECT r{};
  GetWindowRect(w->hwnd(), &r);
  EXPECT_EQ(r.left, info.rcWork.left);
  EXPECT_EQ(r.top, info.rcWork.top);
  EXPECT_EQ(r.right, info.rcWork.right);
  EXPECT_EQ(r.bottom, info.rcWork.bottom);
  // Maximized there is nothing to resize by: the page takes it all.
  const RECT page = shell.factory.page_of("main")->bounds;
  EXPECT_EQ(page.left, 0);
  EXPECT_EQ(page.right, info.rcWork.right - info.rcWork.left);
  EXPECT_EQ(SendMessageW(w->hwnd(), WM_NCHITTEST, 0, MAKELPARAM(r.left, r.top)), HTCLIENT);

  SetWindowPos(w->hwnd(), nullptr, info.rcWork.left, info.rcWork.top, info.rcWork.right - info.rcWork.left + 640,
               info.rcWork.bottom - info.rcWork.top + 360, SWP_NOZORDER | SWP_NOACTIVATE);
  pump();
  RECT grown{};
  GetWindowRect(w->hwnd(), &grown);
  EXPECT_TRUE(EqualRect(&grown, &info.rcWork)) << grown.right - grown.left << " x " << grown.bottom - grown.top;

  ShowWindow(w->hwnd(), SW_RESTORE);
  ASSERT_TRUE(pump_until([&] { return !IsZoomed(w->hwnd()); }));
  GetWindowRect(w->hwnd(), &r);
  EXPECT_EQ(r.right - r.left, before.right - before.left);
  EXPECT_EQ(r.bottom - r.top, before.bottom - before.top);
}

// With an auto-hide task bar the work area is the whole monitor: maximized,
// the window leaves the bar's edge one pixel free, or the bar, taken for one
// under a full-screen window, never rises again.
TEST(FramelessWindow, MaximizedItLeavesTheEdgeOfAnAutoHideTaskBar) {
  const RECT monitor{0, 0, 1366, 768};
  const RECT docked{0, 0, 1366, 728};  // a task bar that stays, at the bottom
  const struct {
    const char* what;
    RECT work;
    unsigned edges;
    RECT want;
  } cases[] = {
      {"no auto-hide bar", monitor, 0, monitor},
      {"at the bottom", monitor, 1u << ABE_BOTTOM, {0, 0, 1366, 767}},
      {"at the top", monitor, 1u << ABE_TOP, {0, 1, 1366, 768}},
      {"on the left", monitor, 1u << ABE_LEFT, {1, 0, 1366, 768}},
      {"on the right", monitor, 1u << ABE_RIGHT, {0, 0, 1365, 768}},
      {"a docked bar's edge is the work area's already", docked, 1u << ABE_BOTTOM, docked},
      {"docked at the bottom, auto-hide at the top", docked, 1u << ABE_TOP, {0, 1, 1366, 728}},
  };
  for (const auto& c : cases) {
    const RECT r = maximized_area(c.work, monitor, c.edges);
    EXPECT_TRUE(EqualRect(&r, &c.want)) << c.what << ": " << r.left << "," << r.top << "," << r.right << "," << r.bottom;
  }
}

// At 150 % on a small screen the main window's asked size is larger than
// the work area: it opens fitted to it, its title bar and buttons on screen.
TEST(FramelessWindow, AWindowLargerThanTheWorkAreaOpensFittedToIt) {
  NEEDS_DISPLAY();
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &info);
  const RECT work = info.rcWork;
  for (const bool decorations : {false, true}) {
    Shell shell;
    auto d = main_def();
    d.position.reset();
    d.centered = true;
    d.decorations = decorations;
    d.inner_size = {static_cast<double>(work.right - work.left) * 2, static_cast<double>(work.bottom - work.top) * 2};
    // Its minimum too (820 x 520 at 150 % on a 1366 x 728 work area): the
    // system must not grow it back.
    d.min_inner_size = d.inner_size;
    auto w = shell.make(d);
    ASSERT_TRUE(w);
    RECT r{};
    GetWindowRect(w->hwnd(), &r);
    EXPECT_GE(r.left, work.left) << "decorations " << decorations;
    EXPECT_GE(r.top, work.top) << "decorations " << decorations;
    EXPECT_LE(r.right, work.right) << "decorations " << decorations;
    EXPECT_LE(r.bottom, work.bottom) << "decorations " << decorations;
  }
  // One that fits keeps its size, centred.
  Shell shell;
  auto d = main_def();
  d.position.reset();
  d.centered = true;
  auto w = shell.make(d);
  RECT r{};
  GetWindowRect(w->hwnd(), &r);
  EXPECT_EQ(r.right - r.left, 400);
  EXPECT_EQ(r.bottom - r.top, 300);
  EXPECT_EQ(r.left, work.left + ((work.right - work.left) - 400) / 2);
}

TEST(PageVisibility, APageStopsRenderingWhileItsWindowIsHiddenOrMinimized) {
  NEEDS_DISPLAY();
  Shell shell;
  auto w = shell.make(main_def());
  auto page = shell.factory.page_of("main");
  EXPECT_TRUE(page->visible);
  ASSERT_TRUE(w->hide());
  EXPECT_TRUE(pump_until([&] { return !page->visible; })) << "hidden (the tray mode)";
  ASSERT_TRUE(w->show());
  EXPECT_TRUE(pump_until([&] { return page->visible; }));
  ShowWindow(w->hwnd(), SW_MINIMIZE);
  EXPECT_TRUE(pump_until([&] { return !page->visible; })) << "minimized";
  ASSERT_TRUE(w->unminimize());
  EXPECT_TRUE(pump_until([&] { return page->visible; }));
  // A window created hidden starts with a hidden page.
  shell.make(def_of("notifications"));
  EXPECT_FALSE(shell.factory.page_of("notifications")->visible);
  // Moves reach the page.
  const int moves = page->moves;
  ASSERT_TRUE(w->set_position({150, 120}));
  EXPECT_TRUE(pump_until([&] { return page->moves > moves; }));
}

bool tray_icon_shown(HWND tray_window) {
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof(d);
  d.hWnd = tray_window;
  d.uID = 1;
  return Shell_NotifyIconW(NIM_MODIFY, &d) != FALSE;
}

TEST(Quit, TheTrayIconGoesWhenTheLoopEndsThoughTheAppIsStillHeld) {
  NEEDS_DISPLAY();
  testing::FakeWebViewFactory factory;
  platform::AppHandle holder;  // the program's command handler holds the app for good
  HWND tray_window = nullptr;
  HWND main_window = nullptr;
  platform::ShellConfig config;
  config.main_window = main_def();
  config.setup = [&](const platform::AppHandle& app) -> platform::ShellResult {
    holder = app;
    platform::TrayDefinition tray;
    tray.id = "pelvorn-tray";
    tray.tooltip = "Pelvorn";
    tray.menu = {{"quit", "Quit Pelvorn", true}};
    tray.on_menu_event = [&holder](const std::string& id) {
      if (id == "quit") holder->exit(0);
    };
    return app->build_tray(std::move(tray));
  };
  config.on_ready = [&](const platform::AppHandle& app) {
    auto* win = static_cast<WinApp*>(app.get());
    tray_window = win->tray()->window();
    main_window = win->host("main")->hwnd();
    EXPECT_TRUE(tray_icon_shown(tray_window));
    PostMessageW(tray_window, WM_COMMAND, TrayIcon::kFirstCommand, 0);  // the user picks "Quit Pelvorn"
  };
  auto result = run_windows_shell(std::move(config), factory);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->code, 0);
  ASSERT_NE(tray_window, nullptr);
  EXPECT_TRUE(holder) << "the app is still held";
  EXPECT_FALSE(tray_icon_shown(tray_window)) << "the icon stays in the notification area";
  EXPECT_FALSE(IsWindow(tray_window));
  EXPECT_FALSE(IsWindow(main_window));
  EXPECT_EQ(factory.stopped, 1) << "the runtime is let go before COM";
  holder.reset();
}

TEST(SessionEnd, WhatTheProgramKeepsForItsExitIsWrittenOnceBeforeTheSessionEnds) {
  NEEDS_DISPLAY();
  testing::FakeWebViewFactory factory;
  int written = 0;
  platform::ShellConfig config;
  config.main_window = main_def();
  config.before_exit = [&written](const platform::AppHandle&) { ++written; };
  auto app = std::make_shared<WinApp>(std::move(config), factory);
  ASSERT_TRUE(app->create_window(main_def()));
  ASSERT_TRUE(app->create_window(unfocused_def("widget-traffic")));
  pump();
  HWND main = app->host("main")->hwnd();
  HWND widget = app->host("widget-traffic")->hwnd();

  // A session end that another program cancelled ends nothing.
  SendMessageW(main, WM_ENDSESSION, FALSE, 0);
  EXPECT_EQ(written, 0);
  // Every top-level window hears the real one; the first that does writes.
  SendMessageW(widget, WM_ENDSESSION, TRUE, 0);
  EXPECT_EQ(written, 1);
  SendMessageW(main, WM_ENDSESSION, TRUE, 0);
  EXPECT_EQ(written, 1);
}

// run_windows_shell with one thing done to the pages once the loop runs.
std::expected<platform::ShellExit, platform::ShellFailure> run_and(testing::FakeWebViewFactory& factory,
                                                                 std::function<void(WinApp&)> act) {
  platform::ShellConfig config;
  config.main_window = main_def();
  config.on_ready = [act = std::move(act)](const platform::AppHandle& app) {
    auto* win = static_cast<WinApp*>(app.get());
    app->post([win, act] { act(*win); });
  };
  return run_windows_shell(std::move(config), factory);
}

TEST(PageFailure, AMainPageThatCannotBeHadStopsTheProgramWithTheError) {
  NEEDS_DISPLAY();
  testing::FakeWebViewFactory factory;
  auto result = run_and(factory, [&](WinApp&) {
    factory.page_of("main")->events.on_failed("CreateCoreWebView2Controller failed (HRESULT 0x80004005)");
  });
  ASSERT_FALSE(result) << "the program ran on with an empty window";
  EXPECT_EQ(result.error().kind, platform::ShellFailure::Kind::Shell);
  EXPECT_NE(result.error().text.find("CreateCoreWebView2Controller failed (HRESULT 0x80004005)"), std::string::npos)
      << result.error().text;
  EXPECT_NE(result.error().text.find("main"), std::string::npos) << result.error().text;
}

TEST(PageFailure, AStoppedPageIsLoadedAgainAndAMainPageThatKeepsStoppingEndsTheProgram) {
  NEEDS_DISPLAY();
  testing::FakeWebViewFactory factory;
  std::shared_ptr<testing::FakePage> first, second;
  bool window_alive = false;
  auto result = run_and(factory, [&](WinApp& app) {
    first = factory.page_of("main");
    first->events.on_crashed("the render process exited");
    app.post([&, win = &app] {
      second = factory.page_of("main");
      window_alive = win->host("main") && win->host("main")->alive();
      second->events.on_crashed("the render process exited");  // again: the page cannot be had
    });
  });
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_NE(first, second) << "no new page";
  EXPECT_TRUE(first->destroyed);
  EXPECT_EQ(second->setup.url, first->setup.url);
  EXPECT_EQ(second->setup.bridge_script, first->setup.bridge_script);
  EXPECT_TRUE(window_alive);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().text.find("keeps stopping"), std::string::npos) << result.error().text;
}

TEST(PageFailure, AnotherWindowsStoppedPageIsLoadedAgainAndTheProgramRunsOn) {
  NEEDS_DISPLAY();
  testing::FakeWebViewFactory factory;
  std::shared_ptr<testing::FakePage> replaced;
  auto result = run_and(factory, [&](WinApp& app) {
    ASSERT_TRUE(app.create_window(unfocused_def("widget-traffic")));
    factory.page_of("widget-traffic")->events.on_crashed("the render process exited");
    app.post([&, win = &app] {
      replaced = factory.page_of("widget-traffic");
      win->exit(3);
    });
  });
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->code, 3);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(std::count_if(factory.pages.begin(), factory.pages.end(),
                          [](const auto& p) { return p->setup.label == "widget-traffic"; }),
            2);
}

int pages_of(const testing::FakeWebViewFactory& factory, const std::string& label) {
  return static_cast<int>(std::count_if(factory.pages.begin(), factory.pages.end(),
                                        [&](const auto& p) { return p->setup.label == label; }));
}

// The runtime says a page does not respond every few seconds while a long
// script runs or the machine is busy: the page is waited for, loaded again
// only when it goes on for 30 s, and such waits never count towards the
// stop of a page that keeps dying.
TEST(PageFailure, ABusyPageIsWaitedForAndNeverEndsTheProgram) {
  NEEDS_DISPLAY();
  Shell shell;
  WinApp::Clock::time_point now{};
  shell.app->set_clock([&now] { return now; });
  shell.make(main_def());
  auto first = shell.factory.page_of("main");
  auto report = [&](int at_s) {
    now = WinApp::Clock::time_point{} + std::chrono::seconds(at_s);
    shell.factory.page_of("main")->events.on_unresponsive();
    pump();
  };
  for (int t = 0; t <= 25; t += 5) report(t);  // as the runtime repeats it
  EXPECT_EQ(pages_of(shell.factory, "main"), 1) << "a busy page lost its state";
  EXPECT_FALSE(first->destroyed);
  report(30);
  EXPECT_EQ(pages_of(shell.factory, "main"), 2) << "30 s without an answer: loaded again";
  EXPECT_TRUE(first->destroyed);
  EXPECT_FALSE(shell.app->fatal_failure());
  // Short spells far apart are separate waits, never one long one.
  for (int t : {100, 120, 140, 160}) report(t);
  EXPECT_EQ(pages_of(shell.factory, "main"), 2);
  // Another long wait reloads again, and still does not stop the program.
  for (int t = 200; t <= 230; t += 5) report(t);
  EXPECT_EQ(pages_of(shell.factory, "main"), 3);
  EXPECT_FALSE(shell.app->fatal_failure());
  // The reloads were not counted: a page that really dies once is loaded again.
  shell.factory.page_of("main")->events.on_crashed("the render process exited");
  pump();
  EXPECT_EQ(pages_of(shell.factory, "main"), 4);
  EXPECT_FALSE(shell.app->fatal_failure());
}

// A failsafe for the runs below: the loop ends by itself after a while.
void CALLBACK end_loop(HWND, UINT, UINT_PTR, DWORD) { PostQuitMessage(0); }

TEST(RuntimeStart, ARuntimeThatNeverMakesItsEnvironmentStopsTheProgramNamingIt) {
  NEEDS_DISPLAY();
  testing::FakeWebViewFactory factory;
  factory.answers = false;
  platform::ShellConfig config;
  config.main_window = main_def();
  config.on_ready = [](const platform::AppHandle&) { SetTimer(nullptr, 0, 20000, &end_loop); };
  auto result = run_windows_shell(std::move(config), factory, std::chrono::milliseconds(50));
  ASSERT_FALSE(result) << "the program waited for ever with blank windows";
  EXPECT_EQ(result.error().kind, platform::ShellFailure::Kind::Shell);
  EXPECT_NE(result.error().text.find("the fake runtime said nothing"), std::string::npos) << result.error().text;
}

TEST(RuntimeStart, ARuntimeThatAnsweredIsNotStoppedByTheDeadline) {
  NEEDS_DISPLAY();
  testing::FakeWebViewFactory factory;
  platform::ShellConfig config;
  config.main_window = main_def();
  config.on_ready = [](const platform::AppHandle&) { SetTimer(nullptr, 0, 300, &end_loop); };
  auto result = run_windows_shell(std::move(config), factory, std::chrono::milliseconds(20));
  ASSERT_TRUE(result) << result.error().text;
}

TEST(Answers, AnAnswerForAPageThatWasReloadedNeverReachesTheNewPage) {
  NEEDS_DISPLAY();
  Shell shell;
  std::vector<platform::Responder> waiting;
  shell.dispatcher = [&](const platform::Invoke& invoke) {
    waiting.push_back(invoke.responder);
    return true;
  };
  shell.make(main_def());
  auto page = shell.factory.page_of("main");
  shell.invoke("main", 1, "check_for_updates");  // the first document waits for an answer
  ASSERT_EQ(waiting.size(), 1u);
  // The page loads again (a reload, or a navigation within the app) and
  // asks something else under the same number.
  ASSERT_TRUE(page->events.on_navigation("https://pelvorn.localhost/index.html", false));
  shell.invoke("main", 1, "get_status");
  ASSERT_EQ(waiting.size(), 2u);
  page->posted.clear();
  waiting[0].resolve("\"the old page's answer\"");
  pump();
  EXPECT_TRUE(page->posted.empty()) << page->posted.front();
  waiting[1].resolve("\"the new page's answer\"");
  ASSERT_TRUE(pump_until([&] { return !page->posted.empty(); }));
  ASSERT_EQ(page->posted.size(), 1u);
  EXPECT_NE(page->posted[0].find("the new page's answer"), std::string::npos);
}

TEST(WindowCommands, DraggingAndClosingRunFromTheQueueAndAnswerAtOnce) {
  NEEDS_DISPLAY();
  Shell shell;
  auto main = shell.make(main_def());
  auto widget = shell.make(unfocused_def("widget-traffic"));
  auto page = shell.factory.page_of("widget-traffic");
  page->posted.clear();
  shell.invoke("widget-traffic", 4, "plugin:window|start_dragging");
  ASSERT_EQ(page->posted.size(), 1u) << "start_dragging did not answer before the move";
  EXPECT_NE(page->posted[0].find("\"id\":4,\"ok\":true"), std::string::npos) << page->posted[0];
  // The move ends (no button is held here, so at once): the page hears it
  // and saves its position then.
  EXPECT_TRUE(pump_until([&] {
    for (const auto& m : page->posted) {
      if (m.find(kDragEndedEvent) != std::string::npos) return true;
    }
    return false;
  }));

  shell.invoke("widget-traffic", 5, "plugin:window|close");
  ASSERT_TRUE(widget->alive()) << "the page went inside its own message handler";
  EXPECT_FALSE(page->destroyed);
  EXPECT_NE(page->posted.back().find("\"id\":5,\"ok\":true"), std::string::npos) << page->posted.back();
  EXPECT_TRUE(pump_until([&] { return !widget->alive(); }));
  EXPECT_TRUE(page->destroyed);
  EXPECT_TRUE(main->alive());
}

}  // namespace
}  // namespace pelvorn::shell::win
