#include "shell/windows/win_app.hpp"

#include <objbase.h>
#include <shellapi.h>

#include <cstdio>

#include "platform/paths.hpp"
#include "shell/page_bridge.hpp"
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

WebViewEvents WinApp::events_for(const std::string& label) {
  std::weak_ptr<WinApp> weak = weak_from_this();
  WebViewEvents e;
  e.on_message = [weak, label](const std::string& source, const std::string& text) {
    auto self = weak.lock();
    if (!self) return;
    InvokeRoutes routes{&self->config_.permissions, self->config_.invoke_handler,
                        [weak, label](platform::ShellCommandKey key, const nlohmann::json& args,
                                      const platform::Responder& responder) {
                          if (auto s = weak.lock()) s->run_shell_command(label, key, args, responder);
                        }};
    handle_page_message(routes, label, source, text, [weak, label](std::string reply) {
      auto deliver = [weak, label, reply = std::move(reply)] {
        auto s = weak.lock();
        if (!s) return;
        auto w = s->host(label);
        if (w && w->alive() && w->view()) w->view()->post_json(reply);
      };
      auto s = weak.lock();
      if (!s) return;
      if (s->on_main_thread()) {
        deliver();
      } else {
        s->post(std::move(deliver));
      }
    });
  };
  e.on_navigation = [weak](const std::string& uri, bool user) {
    if (is_app_origin(uri)) return true;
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
  return e;
}

std::expected<platform::WindowHandle, std::string> WinApp::create_window(const platform::WindowDefinition& def) {
  if (windows_.contains(def.label)) return std::unexpected("a window labelled " + def.label + " exists already");
  auto w = HostWindow::create(def, *this);
  if (!w) return std::unexpected(w.error());
  if (default_icon_) {
    SendMessageW((*w)->hwnd(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(default_icon_));
    SendMessageW((*w)->hwnd(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(default_icon_));
  }
  windows_.emplace(def.label, *w);

  WebViewSetup setup;
  setup.label = def.label;
  setup.url = app_url(def.url);
  setup.bridge_script = bridge_script(def.label, config_.url_opener, BridgeTransport::WebView2);
  setup.transparent = def.transparent;
  setup.background = def.background;
#ifdef PELVORN_DEVELOPMENT
  setup.developer_tools = true;
#endif
  auto view = factory_.create((*w)->hwnd(), std::move(setup), events_for(def.label));
  if (!view) {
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
  const auto rc = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", w.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (rc <= 32) return std::unexpected("open " + std::string(url) + ": error " + std::to_string(rc));
  return {};
}

void WinApp::on_window_event(HostWindow& window, platform::WindowEvent& event) {
  if (config_.on_window_event) config_.on_window_event(*this, window, event);
}

void WinApp::on_window_gone(HostWindow& window) {
  auto it = windows_.find(window.label());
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

int WinApp::run_loop() {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return exit_code_.load();
}

void WinApp::destroy_all_windows() {
  tearing_down_ = true;
  auto all = std::move(windows_);
  windows_.clear();
  for (auto& [label, w] : all) w->destroy();
  closed_.clear();
}

std::expected<platform::ShellExit, platform::ShellFailure> run_windows_shell(platform::ShellConfig config,
                                                                             WebViewFactory& factory) {
  using platform::ShellFailure;
  enable_per_monitor_dpi();
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  struct ComScope {
    bool on;
    ~ComScope() {
      if (on) CoUninitialize();
    }
  } com_scope{SUCCEEDED(com)};

  auto data = platform::app_data_dir();
  if (!data) return std::unexpected(ShellFailure{ShellFailure::Kind::Shell, data.error()});
  if (auto started = factory.start(web_view_data_dir(*data)); !started) {
    return std::unexpected(ShellFailure{ShellFailure::Kind::Shell, started.error()});
  }

  auto app = std::make_shared<WinApp>(std::move(config), factory);
  auto main = app->create_window(app->config().main_window);
  if (!main) return std::unexpected(ShellFailure{ShellFailure::Kind::Shell, main.error()});
  if (app->config().setup) {
    auto setup = app->config().setup(app);
    if (!setup) {
      app->destroy_all_windows();
      return std::unexpected(ShellFailure{ShellFailure::Kind::Setup, setup.error()});
    }
  }
  if (app->config().on_ready) app->config().on_ready(app);
  const int code = app->run_loop();
  app->destroy_all_windows();
  return platform::ShellExit{code};
}

}  // namespace pelvorn::shell::win
