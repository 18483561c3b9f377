#pragma once
// A headless shell: windows, monitors and the tray kept in memory, every
// emit, posted task, opened address and exit recorded, and invokes answered
// into a list of replies.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace pelvorn::testing {

class FakeWindow final : public platform::Window {
 public:
  explicit FakeWindow(platform::WindowDefinition def)
      : definition(std::move(def)), visible(definition.visible), size(definition.inner_size) {
    if (definition.position) position = *definition.position;
  }

  const std::string& label() const override { return definition.label; }

  platform::ShellResult show() override { return op("show", [&] { visible = true; }); }
  platform::ShellResult hide() override { return op("hide", [&] { visible = false; }); }
  platform::ShellResult unminimize() override { return op("unminimize", [&] { minimized = false; }); }
  platform::ShellResult set_focus() override { return op("set_focus", [&] { focused = true; }); }
  platform::ShellResult close() override { return op("close", [&] { close_requests++; }); }
  platform::ShellResult set_size(platform::LogicalSize s) override { return op("set_size", [&] { size = s; }); }
  platform::ShellResult set_position(platform::PhysicalPosition p) override {
    return op("set_position", [&] { position = p; });
  }
  platform::ShellResult set_shadow(bool on) override { return op("set_shadow", [&] { shadow = on; }); }
  platform::ShellResult set_always_on_top(bool on) override {
    return op("set_always_on_top", [&] { always_on_top = on; });
  }
  platform::ShellResult set_ignore_cursor_events(bool on) override {
    return op("set_ignore_cursor_events", [&] { ignore_cursor = on; });
  }
  platform::ShellResult set_icon(const platform::Icon& i) override { return op("set_icon", [&] { icon = i; }); }
  std::expected<bool, std::string> is_visible() override { return visible; }
  std::expected<platform::PhysicalPosition, std::string> outer_position() override { return position; }
  std::expected<std::optional<platform::Monitor>, std::string> current_monitor() override { return monitor; }
  // The page area follows the logical size at the window's scale.
  std::expected<platform::PhysicalSize, std::string> inner_size() override {
    if (inner_size_error) return std::unexpected(*inner_size_error);
    return platform::PhysicalSize{static_cast<std::uint32_t>(size.width * scale + 0.5),
                                  static_cast<std::uint32_t>(size.height * scale + 0.5)};
  }
  std::expected<double, std::string> scale_factor() override { return scale; }

  platform::WindowDefinition definition;
  bool visible;
  bool minimized = false;
  bool focused = false;
  bool shadow = true;
  bool always_on_top = false;
  bool ignore_cursor = false;
  int close_requests = 0;
  platform::LogicalSize size;
  platform::PhysicalPosition position;
  std::optional<platform::Icon> icon;
  std::optional<platform::Monitor> monitor;
  double scale = 1.0;
  std::optional<std::string> inner_size_error;
  std::vector<std::string> ops;          // every operation asked, in order
  std::map<std::string, std::string> fail;  // operation -> error it returns

 private:
  template <class F>
  platform::ShellResult op(const std::string& name, F&& apply) {
    ops.push_back(name);
    if (auto it = fail.find(name); it != fail.end()) return std::unexpected(it->second);
    apply();
    return {};
  }
};

class FakeApp final : public platform::App {
 public:
  struct Emitted {
    std::string event;
    std::string payload;
  };

  std::expected<std::filesystem::path, std::string> app_data_dir() override { return data_dir; }

  platform::WindowHandle get_window(std::string_view label) override { return window(label); }
  std::shared_ptr<FakeWindow> window(std::string_view label) {
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second;
  }
  std::vector<platform::WindowHandle> windows() override {
    std::vector<platform::WindowHandle> out;
    for (auto& [l, w] : windows_) out.push_back(w);
    return out;
  }
  std::expected<platform::WindowHandle, std::string> create_window(const platform::WindowDefinition& def) override {
    if (auto it = create_failures.find(def.label); it != create_failures.end()) return std::unexpected(it->second);
    if (windows_.contains(def.label)) return std::unexpected("a window labelled " + def.label + " exists already");
    auto w = std::make_shared<FakeWindow>(def);
    windows_.emplace(def.label, w);
    return w;
  }
  void remove_window(std::string_view label) { windows_.erase(std::string(label)); }

  std::expected<std::optional<platform::Monitor>, std::string> primary_monitor() override {
    if (primary_monitor_error) return std::unexpected(*primary_monitor_error);
    return primary;
  }
  std::vector<platform::Monitor> available_monitors() override {
    if (!monitors.empty()) return monitors;
    std::vector<platform::Monitor> out;
    if (primary) out.push_back(*primary);
    return out;
  }

  void post(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(task));
  }
  // Runs the posted tasks in order, including tasks they post; gives how many ran.
  int run_posted() {
    int n = 0;
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex_);
        if (posted_.empty()) return n;
        task = std::move(posted_.front());
        posted_.pop_front();
      }
      task();
      ++n;
    }
  }

  // Drops the tasks nobody ran, as the real shell does with what its loop
  // never ran when it ends. A test that leaves tasks queued calls it at its
  // end: a queued task holds a handle to this app, so the app would
  // otherwise keep itself (and everything it holds) alive.
  void discard_posted() {
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(mutex_);
      dropped.swap(posted_);
    }
  }

  void emit(std::string_view event, std::string payload_json) override {
    {
      std::lock_guard lock(mutex_);
      emitted_.push_back({std::string(event), std::move(payload_json)});
    }
    emitted_changed_.notify_all();
  }
  // Waits until `count` events named `event` were emitted, from whatever
  // thread; false when `limit` passes first (only a safety net: tests wait
  // for the event, never for a time).
  bool wait_for_emitted(std::string_view event, std::size_t count,
                        std::chrono::milliseconds limit = std::chrono::minutes(2)) {
    std::unique_lock lock(mutex_);
    return emitted_changed_.wait_for(lock, limit, [&] {
      std::size_t n = 0;
      for (const auto& e : emitted_) n += e.event == event;
      return n >= count;
    });
  }
  std::vector<Emitted> emitted() {
    std::lock_guard lock(mutex_);
    return emitted_;
  }

  platform::ShellResult build_tray(platform::TrayDefinition def) override {
    if (tray_error) return std::unexpected(*tray_error);
    if (tray) return std::unexpected(std::string("tray exists already"));
    tray = std::move(def);
    return {};
  }

  void exit(int code) override {
    std::lock_guard lock(mutex_);
    exit_codes_.push_back(code);
  }
  std::vector<int> exit_codes() {
    std::lock_guard lock(mutex_);
    return exit_codes_;
  }

  platform::ShellResult open_url(std::string_view url) override {
    if (!platform::open_url_allowed(url)) return std::unexpected("opening " + std::string(url) + " is not allowed");
    opened_urls.emplace_back(url);
    return {};
  }

  std::filesystem::path data_dir;
  std::optional<platform::Monitor> primary;
  std::vector<platform::Monitor> monitors;  // every screen; none: the primary alone
  std::optional<std::string> primary_monitor_error;
  std::optional<platform::TrayDefinition> tray;
  std::optional<std::string> tray_error;
  std::map<std::string, std::string> create_failures;  // label -> error of create_window
  std::vector<std::string> opened_urls;

 private:
  std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> windows_;
  std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
  std::vector<Emitted> emitted_;
  std::condition_variable emitted_changed_;
  std::vector<int> exit_codes_;
};

// Collects the answers of invokes made with responder().
class ReplyLog {
 public:
  struct Reply {
    bool ok;
    std::string json;
  };
  platform::Responder responder() {
    return platform::Responder([this](bool ok, std::string json) {
      std::lock_guard lock(mutex_);
      replies_.push_back({ok, std::move(json)});
    });
  }
  std::vector<Reply> replies() {
    std::lock_guard lock(mutex_);
    return replies_;
  }

 private:
  std::mutex mutex_;
  std::vector<Reply> replies_;
};

}  // namespace pelvorn::testing
