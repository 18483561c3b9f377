#include "harness/headless_app.hpp"

#include <nlohmann/json.hpp>

#include <utility>

namespace pelvorn::harness {

using Json = nlohmann::json;

namespace {

platform::Monitor screen() {
  platform::Monitor m;
  m.name = "harness";
  m.bounds = {{0, 0}, {1920, 1080}};
  m.work_area = {{0, 0}, {1920, 1040}};
  return m;
}

Json monitor_json(const platform::Monitor& m) {
  auto rect = [](const platform::PhysicalRect& r) {
    return Json{{"position", {{"x", r.position.x}, {"y", r.position.y}}},
                {"size", {{"width", r.size.width}, {"height", r.size.height}}}};
  };
  // The desktop shell's form: the bounds' position and size at the top.
  Json j = rect(m.bounds);
  j["name"] = m.name;
  j["workArea"] = rect(m.work_area);
  j["scaleFactor"] = m.scale_factor;
  return j;
}

}  // namespace

HeadlessApp::HeadlessApp(std::filesystem::path data_dir, ShellIdentity identity, EventSink sink)
    : data_dir_(std::move(data_dir)), identity_(std::move(identity)), sink_(std::move(sink)), monitor_(screen()) {}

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
  wake_.notify_one();
}

void HeadlessApp::emit(std::string_view event, std::string payload_json) {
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
    if (!exit_code_) exit_code_ = code;
  }
  wake_.notify_all();
}

platform::ShellResult HeadlessApp::open_url(std::string_view url) {
  return std::unexpected("the browser harness opens no addresses (" + std::string(url) + ")");
}

bool HeadlessApp::on_main_thread() const {
  std::lock_guard lock(mutex_);
  return main_thread_ == std::this_thread::get_id();
}

int HeadlessApp::run() {
  std::unique_lock lock(mutex_);
  main_thread_ = std::this_thread::get_id();
  for (;;) {
    wake_.wait(lock, [&] { return exit_code_ || !tasks_.empty(); });
    if (exit_code_) break;
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    task = nullptr;  // its captures go before the next task runs
    lock.lock();
  }
  auto dropped = std::exchange(tasks_, {});
  const int code = *exit_code_;
  lock.unlock();
  dropped.clear();
  return code;
}

// The subset of the desktop shell's own commands that pages use, on the
// in-memory windows. Arguments as in the desktop shell: "label" picks
// another window than the caller's.
void HeadlessApp::run_shell_command(std::string_view caller, platform::ShellCommandKey key,
                                    std::string_view args_json, const platform::Responder& responder) {
  const std::string family(key.family), command(key.command);
  const Json args = Json::parse(args_json, nullptr, false);
  auto resolve = [&](const Json& value) { responder.resolve(value.dump()); };
  auto done = [&](const platform::ShellResult& r) {
    if (r) {
      resolve(nullptr);
    } else {
      responder.reject_text(r.error());
    }
  };
  auto unavailable = [&] {
    responder.reject_text("plugin:" + family + "|" + command + " is not available in this shell");
  };
  auto text_arg = [&](const char* name) -> std::optional<std::string> {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(name);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };

  if (family == "window" || family == "webview") {
    const std::string label = text_arg("label").value_or(std::string(caller));
    auto w = find(label);
    if (!w) return responder.reject_text("window not found");
    bool& maximized = maximized_[label];  // main thread only
    if (command == "show") return done(w->show());
    if (command == "hide") return done(w->hide());
    if (command == "close") return done(w->close());
    if (command == "set_focus") return done(w->set_focus());
    if (command == "minimize") return w->minimized = true, resolve(nullptr);
    if (command == "unminimize") return done(w->unminimize());
    if (command == "maximize") return maximized = true, resolve(nullptr);
    if (command == "unmaximize") return maximized = false, resolve(nullptr);
    if (command == "toggle_maximize" || command == "internal_toggle_maximize") {
      return maximized = !maximized, resolve(nullptr);
    }
    if (command == "start_dragging") return resolve(nullptr);
    if (command == "is_visible") return resolve(w->visible);
    if (command == "is_maximized") return resolve(maximized);
    if (command == "is_minimized") return resolve(w->minimized);
    if (command == "is_focused") return resolve(w->focused);
    if (command == "scale_factor") return resolve(1);
    if (command == "title") return resolve(w->definition.title);
    if (command == "inner_size" || command == "outer_size" || command == "webview_size") {
      return resolve(Json{{"width", w->size.width}, {"height", w->size.height}});
    }
    if (command == "outer_position" || command == "inner_position" || command == "webview_position") {
      return resolve(Json{{"x", w->position.x}, {"y", w->position.y}});
    }
    if (command == "current_monitor" || command == "primary_monitor") return resolve(monitor_json(monitor_));
    if (command == "available_monitors") return resolve(Json::array({monitor_json(monitor_)}));
    if (command == "get_all_windows" || command == "get_all_webviews") {
      Json list = Json::array();
      for (const auto& window : windows()) list.push_back(window->label());
      return resolve(list);
    }
    return unavailable();
  }
  if (family == "event") {
    if (command == "listen" || command == "unlisten") return resolve(nullptr);  // kept in the page
    if (command == "emit") {
      auto event = text_arg("event");
      if (!event) return responder.reject_text(command + " needs an event name");
      emit(*event, args.contains("payload") ? args["payload"].dump() : "null");
      return resolve(nullptr);
    }
    return unavailable();
  }
  if (family == "app") {
    if (command == "version") return resolve(identity_.version);
    if (command == "name") return resolve(identity_.product_name);
    if (command == "identifier") return resolve(identity_.identifier);
    return unavailable();
  }
  unavailable();
}

}  // namespace pelvorn::harness
