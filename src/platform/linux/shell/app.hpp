#pragma once
// The running GTK shell: the application handle over its windows, the
// main-thread queue, the tray and the invoke bridge. Every GTK and WebKit
// call runs on the main thread; other threads reach it through post().

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/shell.hpp"
#include "platform/linux/shell/window.hpp"
#include "shell/start.hpp"
#include "shell/window_commands.hpp"

namespace pelvorn::shell::gtk {

class GtkApp final : public platform::App,
                     public ShellHooks,
                     public ShellLoop,
                     public std::enable_shared_from_this<GtkApp> {
 public:
  explicit GtkApp(platform::ShellConfig config);
  ~GtkApp() override;

  // The web context and its private scheme.
  bool init(std::string& error);
  void destroy_all_windows();
  const platform::ShellConfig& config() const { return config_; }
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  std::shared_ptr<GtkWindowImpl> find(std::string_view label);

  // platform::App
  std::expected<std::filesystem::path, std::string> app_data_dir() override;
  platform::WindowHandle get_window(std::string_view label) override { return find(label); }
  std::vector<platform::WindowHandle> windows() override;
  std::expected<platform::WindowHandle, std::string> create_window(const platform::WindowDefinition& def) override;
  std::expected<std::optional<platform::Monitor>, std::string> primary_monitor() override;
  std::vector<platform::Monitor> available_monitors() override;
  void post(std::function<void()> task) override;
  void emit(std::string_view event, std::string payload_json) override;
  platform::ShellResult build_tray(platform::TrayDefinition tray) override;
  void exit(int code) override;
  platform::ShellResult open_url(std::string_view url) override;

  // ShellHooks
  platform::WindowHandle live_window(std::string_view label) override;
  std::expected<NativeWindowState, std::string> native_state(platform::Window& window) override;
  platform::ShellResult minimize(platform::Window& window) override;
  platform::ShellResult maximize(platform::Window& window) override;
  platform::ShellResult unmaximize(platform::Window& window) override;
  platform::ShellResult start_dragging(platform::Window& window) override;
  std::expected<platform::PhysicalPosition, std::string> cursor_position() override;
  void emit_to(const std::string& label, std::string_view event, std::string payload_json) override;
  std::string engine_version() override;

  // ShellLoop
  int run_loop() override;
  void shut_down() override;
  // Runs the configuration's before_exit now (the display went away under
  // the loop, which never ends in order then).
  void before_exit_now();

  // Sends the event to one window's page, or to every page when no target.
  void emit_to(std::optional<std::string> target, std::string_view event, const std::string& payload_json);
  // Page -> native: one invoke from a window (bridge.cpp).
  void handle_message(GtkWindowImpl& window, JSCValue* message, WebKitScriptMessageReply* reply);
  // The window is gone (GTK destroyed it).
  void forget(GtkWindowImpl* window);

  WebKitWebContext* context_ = nullptr;
  bool tearing_down_ = false;

 private:
  static gboolean drain_queue(gpointer self_ptr);

  platform::ShellConfig config_;
  std::thread::id main_thread_;
  std::map<std::string, std::shared_ptr<GtkWindowImpl>, std::less<>> windows_;
  std::atomic<int> exit_code_{0};
  std::mutex queue_mutex_;
  std::deque<std::function<void()>> queue_;
  bool drain_scheduled_ = false;

  // The tray: the indicator, its menu and the handlers (tray.cpp).
  AppIndicator* indicator_ = nullptr;
  std::unique_ptr<platform::TrayDefinition> tray_;
};

// How the web engine is set up for the program's pages, through the
// environment that this process and its web processes read: called before
// GTK starts and before the first web view.
void set_engine_environment();

// The private scheme's request handler (scheme.cpp); `app` is the GtkApp.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer app);

}  // namespace pelvorn::shell::gtk
