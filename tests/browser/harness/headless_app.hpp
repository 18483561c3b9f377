#pragma once
// A shell without a display, for the browser harness: windows kept in
// memory, one main-thread loop that runs posted tasks in posting order,
// events handed to a sink (the harness's event stream), and the shell's own
// commands answered by the desktop shells' interpreter over the in-memory
// windows (this class gives it the native hooks).

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fakes/fake_shell.hpp"
#include "shell/shell.hpp"
#include "shell/window_commands.hpp"

namespace pelvorn::harness {

using EventSink = std::function<void(std::string_view event, std::string payload_json)>;

struct ShellIdentity {
  std::string product_name;
  std::string identifier;
  std::string version;
};

class HeadlessApp final : public platform::App, public shell::ShellHooks {
 public:
  HeadlessApp(std::filesystem::path data_dir, ShellIdentity identity, EventSink sink);

  std::expected<std::filesystem::path, std::string> app_data_dir() override { return data_dir_; }
  platform::WindowHandle get_window(std::string_view label) override;
  std::vector<platform::WindowHandle> windows() override;
  std::expected<platform::WindowHandle, std::string> create_window(const platform::WindowDefinition& def) override;
  std::expected<std::optional<platform::Monitor>, std::string> primary_monitor() override;
  std::vector<platform::Monitor> available_monitors() override;
  void post(std::function<void()> task) override;
  void emit(std::string_view event, std::string payload_json) override;
  platform::ShellResult build_tray(platform::TrayDefinition tray) override;
  void exit(int code) override;
  platform::ShellResult open_url(std::string_view url) override;

  // shell::ShellHooks
  platform::WindowHandle live_window(std::string_view label) override;
  std::expected<shell::NativeWindowState, std::string> native_state(platform::Window& window) override;
  platform::ShellResult minimize(platform::Window& window) override;
  platform::ShellResult maximize(platform::Window& window) override;
  platform::ShellResult unmaximize(platform::Window& window) override;
  platform::ShellResult start_dragging(platform::Window& window) override;
  std::expected<platform::PhysicalPosition, std::string> cursor_position() override;
  void emit_to(const std::string& label, std::string_view event, std::string payload_json) override;
  std::string engine_version() override { return "headless"; }

  // Runs posted tasks on the calling thread (the main thread from then on)
  // until exit(); gives the exit code. Tasks still queued then are dropped,
  // which answers their invokes with the dropped rejection.
  int run();
  bool on_main_thread() const;

  // One of the shell's own commands ("plugin:family|command") from the page
  // of the window `label`; runs on the main thread.
  void run_shell_command(std::string_view label, platform::ShellCommandKey key, std::string_view args_json,
                         const platform::Responder& responder);

 private:
  std::shared_ptr<testing::FakeWindow> find(std::string_view label);

  const std::filesystem::path data_dir_;
  const platform::ShellConfig config_;
  const EventSink sink_;
  const platform::Monitor monitor_;

  mutable std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<testing::FakeWindow>, std::less<>> windows_;
  std::map<std::string, bool, std::less<>> maximized_;  // main thread only
  std::optional<platform::TrayDefinition> tray_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::optional<int> exit_code_;
  std::optional<std::thread::id> main_thread_;
};

}  // namespace pelvorn::harness
