/*
 * Runs the Windows side of the shell: it keeps the windows by label, gives them pages from the
 * factory, carries messages between page and program, and pumps the message loop until it quits.
 * run_windows_shell() sets up DPI, COM and the browser runtime, then builds the app and hands over
 * to the start sequence. Page events come in through the callbacks of events_for(); work that must
 * not run inside a handler, or that may come from another thread, goes through post(). A fatal
 * error is kept by fail(), which also ends the loop.
 */
#include "shell/windows/win_app.hpp"

#include <objbase.h>
#include <shellapi.h>

#include <cstdio>

#include "platform/paths.hpp"
#include "shell/page_bridge.hpp"
#include "shell/start.hpp"
#include "shell/windows/asset_origin.hpp"
#include "shell/windows/dpi.hpp"
#include "shell/windows/monitors.hpp"
#include "shell/windows/wide.hpp"

namespace pelvorn::shell::win {

namespace {

void log_line(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

}  // namespace

std::filesystem::path web_view_data_dir(const std::filesystem::path& app_data) { return app_data / "WebView2"; }

WinApp::WinApp(platform::ShellConfig config, WebViewFactory& factory)
    : config_(std::move(config)), factory_(factory), main_thread_(std::this_thread::get_id()) {
  if (config_.default_icon) default_icon_ = make_icon(*config_.default_icon);
}

// The windows and the tray go before the icon, because both were given it: the windows by
// create_window(), the tray as its fallback.
WinApp::~WinApp() {
  destroy_all_windows();
  tray_.reset();
  if (default_icon_) DestroyIcon(default_icon_);
}

std::expected<std::filesystem::path, std::string> WinApp::app_data_dir() { return platform::app_data_dir(); }

std::shared_ptr<HostWindow> WinApp::host(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<platform::WindowHandle> WinApp::windows() {
  std::vector<platform::WindowHandle> out;
  for (auto& [label, w] : windows_) out.push_back(w);
  return out;
}

// The callbacks end up in a page owned by a window that the app owns, so a strong pointer here
// would be a cycle that keeps the app alive. Each callback locks the weak pointer before it uses
// the app. The app must already be held by a shared_ptr, or the weak pointer is empty.
WebViewEvents WinApp::events_for(const std::string& label) {
  std::weak_ptr<WinApp> weak = weak_from_this();
  WebViewEvents e;
  e.on_message = [weak, label](const std::string& source, const std::string& text) {
    auto self = weak.lock();
    if (!self) return;
    InvokeRoutes routes{&self->config_.permissions, self->config_.invoke_handler,
                        [weak, label](platform::ShellCommandKey key, const nlohmann::json& args,
                                      const platform::Responder& responder) {
                          if (auto s = weak.lock()) {
                            run_shell_command(*s, *s, s->config_, label, key, args, responder);
                          }
                        }};
    // Ties the reply to the document that asked. on_navigation counts each load on the app's
    // origin, and replace_page() counts once more: a call made under 1 and answered after a
    // replacement has loaded finds 3, and its reply is dropped rather than given to the new page.
    const std::uint64_t document = self->documents_[label];
    handle_page_message(routes, label, source, text, [weak, label, document](std::string reply) {
      auto deliver = [weak, label, document, reply = std::move(reply)] {
        auto s = weak.lock();
        if (!s) return;
        if (s->documents_[label] != document) return;  // asked by a page that is gone
        auto w = s->host(label);
        if (w && w->alive() && w->view()) w->view()->post_json(reply);
      };
      auto s = weak.lock();
      if (!s) return;
      // A command may answer at once or from another thread. The page is used on the main thread,
      // so a reply from elsewhere is queued.
      if (s->on_main_thread()) {
        deliver();
      } else {
        s->post(std::move(deliver));
      }
    });
  };
  e.on_navigation = [weak, label](const std::string& uri, bool user) {
    if (is_app_origin(uri)) {
      if (auto self = weak.lock()) ++self->documents_[label];
      return true;
    }
    // Web, mail and telephone addresses go to the system's handlers when
    // the user asked for them; nothing else leaves the origin.
    if (auto self = weak.lock(); self && user && opens_externally(uri)) {
      if (auto r = self->open_url(uri); !r) log_line("Pelvorn: " + r.error());
    }
    return false;
  };
  e.on_new_window = [weak](const std::string& uri, bool user) {
    if (auto self = weak.lock(); self && user && opens_externally(uri)) {
      if (auto r = self->open_url(uri); !r) log_line("Pelvorn: " + r.error());
    }
  };
  e.on_origin_request = [weak](const std::string& uri) -> std::optional<OriginResponse> {
    auto self = weak.lock();
    if (!self) return std::nullopt;
    return answer_origin_request(self->config_.assets, self->config_.content_security_policy, uri);
  };
  e.on_failed = [weak, label](const std::string& error) {
    if (auto self = weak.lock()) self->fail("the page of window " + label + ": " + error);
  };
  e.on_crashed = [weak, label](const std::string& what) {
    log_line("Pelvorn: the page of window " + label + " stopped (" + what + "); it is loaded again");
    // Not from inside the dying page's own handler.
    if (auto self = weak.lock()) {
      self->post([weak, label] {
        if (auto s = weak.lock()) s->replace_page(label);
      });
    }
  };
  e.on_unresponsive = [weak, label] {
    if (auto self = weak.lock()) self->page_unresponsive(label);
  };
  return e;
}

WebViewSetup WinApp::page_setup(const platform::WindowDefinition& def) const {
  WebViewSetup setup;
  setup.label = def.label;
  setup.url = app_url(def.url);
  setup.bridge_script = bridge_script(def.label, config_.url_opener, BridgeTransport::WebView2);
  setup.transparent = def.transparent;
  setup.background = def.background;
#ifdef PELVORN_DEVELOPMENT
  setup.developer_tools = true;
#endif
  return setup;
}

// Gives the window a new page and keeps the window itself. `counted` puts the reload under the
// crash limit; page_unresponsive() passes false to stay outside it. Nothing happens when the
// window is gone or the shell has already failed.
void WinApp::replace_page(const std::string& label, bool counted) {
  auto w = host(label);
  if (!w || !w->alive() || failure_) return;
  if (counted) {
    // Twice within a minute for the main window, three times for another:
    // the page cannot be had.
    constexpr DWORD kWindowMs = 60000;
    auto& times = crashes_[label];
    const DWORD now = GetTickCount();
    // The unsigned difference stays right when GetTickCount wraps: 0xFFFFF000 before and 5000 now
    // are 9096 ms apart. For the main window, stops at 10 s and 50 s leave two entries and the
    // shell fails; with stops at 10 s and 80 s the first is 70 s old and is dropped, and the page
    // is loaded again.
    std::erase_if(times, [now](DWORD t) { return now - t > kWindowMs; });
    times.push_back(now);
    const bool main = label == config_.main_window.label;
    if (times.size() >= (main ? 2u : 3u)) {
      if (main) return fail("the page of window " + label + " keeps stopping");
      log_line("Pelvorn: the page of window " + label + " keeps stopping; it stays empty");
      return;
    }
  }
  unresponsive_.erase(label);
  ++documents_[label];
  auto view = factory_.create(w->hwnd(), page_setup(w->definition()), events_for(label));
  if (!view) return fail("the page of window " + label + ": " + view.error());
  w->attach(std::move(*view));
}

// The first report opens a wait, and later ones extend it as long as no two are more than
// kUnresponsiveGap apart. The page is reloaded at the first report that comes kUnresponsiveReload
// or more after the wait began. A longer silence is taken as recovery, so the next report starts a
// new wait.
void WinApp::page_unresponsive(const std::string& label) {
  const Clock::time_point now = now_();
  auto it = unresponsive_.find(label);
  if (it == unresponsive_.end() || now - it->second.last > kUnresponsiveGap) {
    // A new wait: the page may be busy with a long script, or the machine is.
    log_line("Pelvorn: the page of window " + label + " does not respond; waiting for it");
    unresponsive_[label] = Unresponsive{now, now};
    return;
  }
  it->second.last = now;
  if (now - it->second.first < kUnresponsiveReload) return;
  unresponsive_.erase(it);
  log_line("Pelvorn: the page of window " + label + " has not responded for " +
           std::to_string(kUnresponsiveReload.count()) + " s; it is loaded again");
  // Not from inside the page's own handler.
  post([weak = weak_from_this(), label] {
    if (auto s = weak.lock()) s->replace_page(label, false);
  });
}

// Checks once, after the deadline; start_overdue() returns none when the runtime has answered. The
// text gets whole seconds, so 2500 ms reads as 2 s.
void WinApp::watch_runtime_start(std::chrono::milliseconds deadline) {
  queue_.post_after(static_cast<UINT>(deadline.count()), [weak = weak_from_this(), deadline] {
    auto self = weak.lock();
    if (!self) return;
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(deadline);
    if (auto overdue = self->factory_.start_overdue(waited)) self->fail(*overdue);
  });
}

// The first failure is kept and later ones are ignored. PostQuitMessage acts on the thread that
// calls it, so it is queued to run on the main thread, as in exit().
void WinApp::fail(std::string error) {
  if (failure_) return;
  log_line("Pelvorn: " + error);
  failure_ = std::move(error);
  post([] { PostQuitMessage(0); });
}

std::expected<platform::WindowHandle, std::string> WinApp::create_window(const platform::WindowDefinition& def) {
  if (windows_.contains(def.label)) return std::unexpected("a window labelled " + def.label + " exists already");
  auto w = HostWindow::create(def, *this);
  if (!w) return std::unexpected(w.error());
  if (default_icon_) {
    SendMessageW((*w)->hwnd(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(default_icon_));
    SendMessageW((*w)->hwnd(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(default_icon_));
  }
  // Entered before the page is made, because the page's callbacks look the window up by its label.
  windows_.emplace(def.label, *w);

  auto view = factory_.create((*w)->hwnd(), page_setup(def), events_for(def.label));
  if (!view) {
    // Taken out of the map before it is destroyed, so on_window_gone() does not find it and does
    // not end the loop over a window that never got its page.
    windows_.erase(def.label);
    (*w)->destroy();
    return std::unexpected(view.error());
  }
  (*w)->attach(std::move(*view));
  return *w;
}

std::expected<std::optional<platform::Monitor>, std::string> WinApp::primary_monitor() {
  return win::primary_monitor();
}

std::vector<platform::Monitor> WinApp::available_monitors() { return list_monitors(); }

void WinApp::emit(std::string_view event, std::string payload_json) { emit_to(std::nullopt, event, payload_json); }

// No target means every window. The message is built at once, so a bad payload is dropped here;
// delivery is queued and looks at the windows as they are then, so one closed in between is passed
// over.
void WinApp::emit_to(std::optional<std::string> target, std::string_view event, std::string_view payload_json) {
  auto message = event_message(event, payload_json);
  if (!message) {
    log_line("Pelvorn: event " + std::string(event) + " dropped: its payload is not JSON");
    return;
  }
  post([weak = weak_from_this(), target = std::move(target), message = std::move(*message)] {
    auto self = weak.lock();
    if (!self) return;
    for (auto& [label, w] : self->windows_) {
      if (target && *target != label) continue;
      if (!w->alive() || !w->view() || !is_app_origin(w->view()->source())) continue;
      w->view()->post_json(message);
    }
  });
}

platform::ShellResult WinApp::build_tray(platform::TrayDefinition tray) {
  if (tray_) return std::unexpected(std::string("tray: the tray icon exists already"));
  auto made = TrayIcon::create(std::move(tray), default_icon_);
  if (!made) return std::unexpected(made.error());
  tray_ = std::move(*made);
  return {};
}

void WinApp::exit(int code) {
  exit_code_.store(code);
  post([] { PostQuitMessage(0); });
}

platform::ShellResult WinApp::open_url(std::string_view url) {
  if (!platform::open_url_allowed(url)) return std::unexpected("opening " + std::string(url) + " is not allowed");
  const std::wstring w = to_wide(url);
  // ShellExecuteW returns a number in the form of a handle: above 32 is success, the rest are
  // error codes, such as 2 for a file that is not found.
  const auto rc = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", w.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (rc <= 32) return std::unexpected("open " + std::string(url) + ": error " + std::to_string(rc));
  return {};
}

void WinApp::on_window_event(HostWindow& window, platform::WindowEvent& event) {
  if (config_.on_window_event) config_.on_window_event(*this, window, event);
}

void WinApp::on_session_ending() {
  // Every top-level window hears the session's end; what the program keeps
  // for its exit is written once, before the first of them returns.
  if (session_ended_) return;
  session_ended_ = true;
  if (config_.before_exit) config_.before_exit(shared_from_this());
}

void WinApp::on_window_gone(HostWindow& window) {
  auto it = windows_.find(window.label());
  // Compares the object as well as the label, so a window already taken out cannot remove another
  // one that now has its label.
  if (it == windows_.end() || it->second.get() != &window) return;
  // The window's own procedure is still on the stack: the object lives
  // until the queue runs again.
  closed_.push_back(it->second);
  windows_.erase(it);
  post([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->closed_.clear();
  });
  if (windows_.empty() && !tearing_down_) PostQuitMessage(0);
}

void WinApp::on_move_ended(HostWindow& window) { emit_to(window.label(), kDragEndedEvent, "null"); }

std::optional<std::string> WinApp::fatal_failure() const { return failure_; }

int WinApp::run_loop() {
  MSG msg;
  // GetMessageW gives 0 for WM_QUIT and -1 for an error. The comparison ends the loop on both,
  // where a plain truth test would go on at -1.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return exit_code_.load();
}

void WinApp::destroy_all_windows() {
  tearing_down_ = true;
  // Moved out first: on_window_gone() erases from windows_, which must not be the map being walked
  // while the windows are destroyed.
  auto all = std::move(windows_);
  windows_.clear();
  for (auto& [label, w] : all) w->destroy();
  closed_.clear();
}

void WinApp::shut_down() {
  destroy_all_windows();
  tray_.reset();
}

std::expected<platform::ShellExit, platform::ShellFailure> run_windows_shell(platform::ShellConfig config,
                                                                             WebViewFactory& factory,
                                                                             std::chrono::milliseconds runtime_deadline) {
  using platform::ShellFailure;
  enable_per_monitor_dpi();
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // CoUninitialize has to match each successful CoInitializeEx, S_FALSE included. A failed one, as
  // when the thread already has another COM mode, must not be undone.
  struct ComScope {
    bool on;
    ~ComScope() {
      if (on) CoUninitialize();
    }
  } com_scope{SUCCEEDED(com)};

  // The browser runtime lets go of its environment while COM is still up.
  struct RuntimeScope {
    WebViewFactory& factory;
    ~RuntimeScope() { factory.stop(); }
  } runtime_scope{factory};

  auto data = platform::app_data_dir();
  if (!data) return std::unexpected(ShellFailure{ShellFailure::Kind::Shell, data.error()});
  if (auto started = factory.start(web_view_data_dir(*data)); !started) {
    return std::unexpected(ShellFailure{ShellFailure::Kind::Shell, started.error()});
  }

  // Declared after the scopes above, so on return this reference goes first, then the runtime's
  // environment, then COM.
  auto app = std::make_shared<WinApp>(std::move(config), factory);
  app->watch_runtime_start(runtime_deadline);
  return run_start_sequence(app, *app, app->config());
}

}  // namespace pelvorn::shell::win
