/*
 * Keeps windows, the tray and the exit code in memory and runs posted tasks one after another on
 * the thread that calls run(). Other threads reach that thread through post() and exit(), which
 * change the queue or the exit code under mutex_ and signal wake_. Windows and the tray have a
 * lock of their own, windows_mutex_, so looking one up does not hold up the queue. For a shell
 * command the object passes itself to the interpreter as both app and hooks, and the interpreter's
 * calls come back to methods such as native_state(). Events leave through the sink.
 */
#include "harness/headless_app.hpp"

#include <nlohmann/json.hpp>

#include <utility>

#include "shell/page_bridge.hpp"

namespace pelvorn::harness {

using Json = nlohmann::json;

namespace {

// The work area is 40 pixels shorter than the screen (1080 - 1040), so code that mixes up the two
// gives different numbers.
platform::Monitor screen() {
  platform::Monitor m;
  m.name = "harness";
  m.bounds = {{0, 0}, {1920, 1080}};
  m.work_area = {{0, 0}, {1920, 1040}};
  return m;
}

platform::ShellConfig shell_config(const ShellIdentity& identity) {
  platform::ShellConfig config;
  config.product_name = identity.product_name;
  config.identifier = identity.identifier;
  config.version = identity.version;
  return config;
}

}  // namespace

HeadlessApp::HeadlessApp(std::filesystem::path data_dir, ShellIdentity identity, EventSink sink)
    : data_dir_(std::move(data_dir)),
      config_(shell_config(identity)),
      sink_(std::move(sink)),
      monitor_(screen()) {}

// The pointer is copied under the lock, so the window outlives the lookup. The lock guards the
// map, not the window's own fields.
std::shared_ptr<testing::FakeWindow> HeadlessApp::find(std::string_view label) {
  std::lock_guard lock(windows_mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

platform::WindowHandle HeadlessApp::get_window(std::string_view label) { return find(label); }

std::vector<platform::WindowHandle> HeadlessApp::windows() {
  std::lock_guard lock(windows_mutex_);
  std::vector<platform::WindowHandle> out;
  for (auto& [label, w] : windows_) out.push_back(w);
  return out;
}

std::expected<platform::WindowHandle, std::string> HeadlessApp::create_window(const platform::WindowDefinition& def) {
  std::lock_guard lock(windows_mutex_);
  // The check and the insert share one lock, so two callers with the same label cannot both
  // succeed.
  if (windows_.contains(def.label)) return std::unexpected("a window labelled " + def.label + " exists already");
  auto w = std::make_shared<testing::FakeWindow>(def);
  w->monitor = monitor_;
  windows_.emplace(def.label, w);
  return w;
}

std::expected<std::optional<platform::Monitor>, std::string> HeadlessApp::primary_monitor() {
  return std::optional<platform::Monitor>(monitor_);
}

std::vector<platform::Monitor> HeadlessApp::available_monitors() { return {monitor_}; }

void HeadlessApp::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (exit_code_) return;  // the loop has ended: the task goes unrun
    tasks_.push_back(std::move(task));
  }
  // Signalled after the lock is released, so the woken thread need not wait for it. One wake-up is
  // enough, as run() is the sole waiter.
  wake_.notify_one();
}

void HeadlessApp::emit(std::string_view event, std::string payload_json) {
  // Runs on the caller's thread with no lock held here; without a sink the event is dropped.
  if (sink_) sink_(event, std::move(payload_json));
}

platform::ShellResult HeadlessApp::build_tray(platform::TrayDefinition tray) {
  std::lock_guard lock(windows_mutex_);
  if (tray_) return std::unexpected(std::string("tray: the tray icon exists already"));
  tray_ = std::move(tray);
  return {};
}

void HeadlessApp::exit(int code) {
  {
    std::lock_guard lock(mutex_);
    // The first code wins: exit(0) and then exit(3) makes run() return 0.
    if (!exit_code_) exit_code_ = code;
  }
  wake_.notify_all();
}

platform::ShellResult HeadlessApp::open_url(std::string_view url) {
  return std::unexpected("the browser harness opens no addresses (" + std::string(url) + ")");
}

bool HeadlessApp::on_main_thread() const {
  std::lock_guard lock(mutex_);
  // Before run() the optional is empty and equals no thread id, so the answer is false on every
  // thread.
  return main_thread_ == std::this_thread::get_id();
}

int HeadlessApp::run() {
  std::unique_lock lock(mutex_);
  main_thread_ = std::this_thread::get_id();
  for (;;) {
    // The condition is tested before sleeping, so a task or an exit that came before run() is not
    // missed.
    wake_.wait(lock, [&] { return exit_code_ || !tasks_.empty(); });
    // Tested before the queue, so no further task starts once an exit code is set.
    if (exit_code_) break;
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    // The task runs unlocked because it may itself call post() or exit(), which take this mutex.
    lock.unlock();
    task();
    task = nullptr;  // its captures go before the next task runs
    lock.lock();
  }
  // The tasks are moved out and destroyed after the unlock, since destroying their captures can
  // run code that takes mutex_ again.
  auto dropped = std::exchange(tasks_, {});
  const int code = *exit_code_;
  lock.unlock();
  dropped.clear();
  return code;
}

platform::WindowHandle HeadlessApp::live_window(std::string_view label) { return find(label); }

std::expected<shell::NativeWindowState, std::string> HeadlessApp::native_state(platform::Window& window) {
  auto w = find(window.label());
  if (!w) return std::unexpected(std::string("window not found"));
  const platform::WindowDefinition& def = w->definition;
  shell::NativeWindowState s;
  // A label not seen before is inserted as false, so a window starts out not maximized.
  s.maximized = maximized_[def.label];
  s.minimized = w->minimized;
  s.focused = w->focused;
  s.decorated = def.decorations;
  s.resizable = def.resizable;
  s.always_on_top = w->always_on_top;
  s.closable = def.closable;
  // A window that cannot be resized reports false here even if its definition allows maximizing.
  s.maximizable = def.maximizable && def.resizable;
  s.minimizable = def.minimizable;
  s.enabled = true;
  s.title = def.title;
  if (auto size = w->inner_size()) s.outer_size = *size;  // frameless: the page is the window
  s.inner_position = w->position;
  return s;
}

platform::ShellResult HeadlessApp::minimize(platform::Window& window) {
  auto w = find(window.label());
  if (!w) return std::unexpected(std::string("window not found"));
  w->minimized = true;
  return {};
}

platform::ShellResult HeadlessApp::maximize(platform::Window& window) {
  maximized_[window.label()] = true;
  return {};
}

platform::ShellResult HeadlessApp::unmaximize(platform::Window& window) {
  maximized_[window.label()] = false;
  return {};
}

// No pointer holds a button here: as a desktop shell does when the button
// is up before the move could start, nothing moves and the move is over.
platform::ShellResult HeadlessApp::start_dragging(platform::Window& window) {
  emit_to(window.label(), shell::kDragEndedEvent, "null");
  return {};
}

std::expected<platform::PhysicalPosition, std::string> HeadlessApp::cursor_position() {
  return std::unexpected(std::string("no pointer"));
}

// The pages share one event stream: an event for one window reaches every
// page, as the shell's own events do.
void HeadlessApp::emit_to(const std::string&, std::string_view event, std::string payload_json) {
  emit(event, std::move(payload_json));
}

// The shell's own commands, answered by the interpreter every desktop
// shell runs, over the in-memory windows.
void HeadlessApp::run_shell_command(std::string_view caller, platform::ShellCommandKey key,
                                    std::string_view args_json, const platform::Responder& responder) {
  // With exceptions off, bad text gives a discarded value, which is no object either; both it and
  // `[1]` become empty arguments.
  Json args = Json::parse(args_json, nullptr, false);
  if (!args.is_object()) args = Json::object();
  shell::run_shell_command(*this, *this, config_, std::string(caller), key, args, responder);
}

}  // namespace pelvorn::harness
