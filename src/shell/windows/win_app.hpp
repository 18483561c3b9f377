#pragma once
// The running Windows shell: the application handle over the Win32 windows,
// their web views, the main-thread queue, the tray and the invoke bridge.
// run_windows_shell is run_shell with the web view implementation passed in
// (WebView2 in the program, a fake in tests).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/shell.hpp"
#include "shell/start.hpp"
#include "shell/window_commands.hpp"
#include "shell/windows/bridge.hpp"
#include "shell/windows/main_queue.hpp"
#include "shell/windows/tray_icon.hpp"
#include "shell/windows/web_view.hpp"
#include "shell/windows/window_host.hpp"

namespace pelvorn::shell::win {

class WinApp final : public platform::App,
                     public WindowOwner,
                     public ShellHooks,
                     public ShellLoop,
                     public std::enable_shared_from_this<WinApp> {
 public:
  // On the thread that runs the loop (the main thread).
  WinApp(platform::ShellConfig config, WebViewFactory& factory);
  ~WinApp() override;

  std::expected<std::filesystem::path, std::string> app_data_dir() override;
  platform::WindowHandle get_window(std::string_view label) override { return host(label); }
  std::vector<platform::WindowHandle> windows() override;
  std::expected<platform::WindowHandle, std::string> create_window(const platform::WindowDefinition& def) override;
  std::expected<std::optional<platform::Monitor>, std::string> primary_monitor() override;
  std::vector<platform::Monitor> available_monitors() override;
  void post(std::function<void()> task) override { queue_.post(std::move(task)); }
  void emit(std::string_view event, std::string payload_json) override;
  platform::ShellResult build_tray(platform::TrayDefinition tray) override;
  void exit(int code) override;
  platform::ShellResult open_url(std::string_view url) override;

  void on_window_event(HostWindow& window, platform::WindowEvent& event) override;
  void on_window_gone(HostWindow& window) override;
  void on_session_ending() override;
  void on_move_ended(HostWindow& window) override;

  platform::WindowHandle live_window(std::string_view label) override;
  std::expected<NativeWindowState, std::string> native_state(platform::Window& window) override;
  platform::ShellResult minimize(platform::Window& window) override;
  platform::ShellResult maximize(platform::Window& window) override;
  platform::ShellResult unmaximize(platform::Window& window) override;
  platform::ShellResult start_dragging(platform::Window& window) override;
  std::expected<platform::PhysicalPosition, std::string> cursor_position() override;
  void emit_to(const std::string& label, std::string_view event, std::string payload_json) override;
  std::string engine_version() override;

  std::shared_ptr<HostWindow> host(std::string_view label) const;
  TrayIcon* tray() const { return tray_.get(); }
  const platform::ShellConfig& config() const { return config_; }
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  // Sends the event to one window's page, or to every page when no target.
  void emit_to(std::optional<std::string> target, std::string_view event, std::string_view payload_json);
  // The message loop, until exit() or the last window closes; the exit code.
  int run_loop() override;
  void destroy_all_windows();
  // The end of the loop: every window and the tray icon go, whoever still
  // holds the application.
  void shut_down() override;
  std::optional<std::string> fatal_failure() const override;
  int exit_code() const { return exit_code_.load(); }
  // A failure the program cannot run on with (the main page cannot be had):
  // the loop ends and run_windows_shell reports it.
  void fail(std::string error);
  // Fails the program when the browser runtime has not answered its start
  // after `deadline`.
  void watch_runtime_start(std::chrono::milliseconds deadline);

  using Clock = std::chrono::steady_clock;
  // The time the unresponsive rule measures with (tests step it by hand).
  void set_clock(std::function<Clock::time_point()> now) { now_ = std::move(now); }
  // A page that does not respond is waited for this long before it is
  // loaded again; reports further apart than the gap begin a new wait.
  static constexpr std::chrono::seconds kUnresponsiveReload{30};
  static constexpr std::chrono::seconds kUnresponsiveGap{15};

 private:
  WebViewEvents events_for(const std::string& label);
  WebViewSetup page_setup(const platform::WindowDefinition& def) const;
  // The page's browser process died: a new page, unless it keeps dying.
  // A reload after a long wait (`counted` false) never ends the program.
  void replace_page(const std::string& label, bool counted = true);
  // The runtime says the page does not respond: wait, and reload only when
  // it goes on for kUnresponsiveReload.
  void page_unresponsive(const std::string& label);

  platform::ShellConfig config_;
  WebViewFactory& factory_;
  std::thread::id main_thread_;
  MainQueue queue_;
  std::map<std::string, std::shared_ptr<HostWindow>, std::less<>> windows_;
  std::vector<std::shared_ptr<HostWindow>> closed_;  // kept until the loop is back
  std::unique_ptr<TrayIcon> tray_;
  HICON default_icon_ = nullptr;
  std::atomic<int> exit_code_{0};
  bool tearing_down_ = false;
  bool session_ended_ = false;
  std::optional<std::string> failure_;
  // Per window, its document's number: bumped at each navigation, so an
  // answer meant for the page before it is dropped.
  std::map<std::string, std::uint64_t, std::less<>> documents_;
  // Per window, when its page died last (for the repeat check).
  std::map<std::string, std::vector<DWORD>, std::less<>> crashes_;
  // Per window, the first and the last report of its page's current wait.
  struct Unresponsive {
    Clock::time_point first, last;
  };
  std::map<std::string, Unresponsive, std::less<>> unresponsive_;
  std::function<Clock::time_point()> now_ = [] { return Clock::now(); };
};

// How long the browser runtime may take to make its environment.
inline constexpr std::chrono::milliseconds kRuntimeStartDeadline{30000};

std::expected<platform::ShellExit, platform::ShellFailure> run_windows_shell(
    platform::ShellConfig config, WebViewFactory& factory,
    std::chrono::milliseconds runtime_deadline = kRuntimeStartDeadline);

}  // namespace pelvorn::shell::win
