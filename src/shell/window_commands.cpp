/*
 * Turns a page's shell command into calls on the application, a window or the native hooks, and
 * sends the outcome back through the responder. run_shell_command picks the branch by family;
 * window and webview commands share window_command, which finds the target window first and then
 * tries the names in turn. Call stands between the JSON and both functions: it reads typed
 * arguments and turns results into answers. Each path ends in one resolve or reject.
 */
#include "shell/window_commands.hpp"

#include <cmath>
#include <cstdint>
#include <optional>

namespace pelvorn::shell {

namespace {

using nlohmann::json;

std::string dump(const json& j) { return j.dump(-1, ' ', true, json::error_handler_t::replace); }

// The arguments of one invoke and the answers to it.
class Call {
 public:
  // Only references are kept, so a Call must not outlive the arguments and the responder; the
  // closures posted below capture the window, not the Call.
  Call(const json& args, const platform::Responder& responder) : args_(args), responder_(responder) {}

  // A missing argument and one of the wrong type both give none, so a label of 5 means the calling
  // window. Arguments that are not a JSON object hold no names at all.
  std::optional<std::string> text(const char* name) const {
    auto it = args_.find(name);
    if (it == args_.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  }
  std::optional<bool> flag(const char* name) const {
    auto it = args_.find(name);
    if (it == args_.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
  }
  std::optional<double> number(const char* name) const {
    auto it = args_.find(name);
    if (it == args_.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
  }
  // The contains check is needed: reading a missing key of a const JSON object is undefined
  // behaviour in this library. A missing payload is sent as null.
  json payload() const { return args_.contains("payload") ? args_["payload"] : json(nullptr); }

  void resolve(const json& value) const { responder_.resolve(dump(value)); }
  void reject(const std::string& text) const { responder_.reject_text(text); }
  void done(const platform::ShellResult& r) const {
    if (r) {
      resolve(nullptr);
    } else {
      reject(r.error());
    }
  }
  template <class T, class F>
  void answer(const std::expected<T, std::string>& r, F&& to_json) const {
    if (!r) return reject(r.error());
    resolve(to_json(*r));
  }

 private:
  const json& args_;
  const platform::Responder& responder_;
};

json position_json(platform::PhysicalPosition p) { return json{{"x", p.x}, {"y", p.y}}; }
json size_json(platform::PhysicalSize s) { return json{{"width", s.width}, {"height", s.height}}; }

// The target is looked up before the command is examined, so commands that use no window, such as
// available_monitors, are also rejected when the label names no live one. An unknown name falls
// through every test to the last line.
void window_command(platform::App& app, ShellHooks& hooks, const std::string& caller, const std::string& command,
                    const Call& call, const std::string& unavailable) {
  const std::string label = call.text("label").value_or(caller);
  platform::WindowHandle target = hooks.live_window(label);
  if (!target) return call.reject("window not found");
  platform::Window& w = *target;

  // Closing and moving run from the queue: the page that asked is in its
  // own message handler now, and the window (or a move loop) must not end
  // or block it there. Both answer at once.
  if (command == "close") {
    // The captured handle keeps the window object alive until the task runs. The outcome is
    // dropped, as the page is answered without waiting for it.
    app.post([target] { (void)target->close(); });
    return call.resolve(nullptr);
  }
  if (command == "start_dragging") {
    // hooks is captured by reference, so it must still exist when the queue reaches this task.
    app.post([target, &hooks] { (void)hooks.start_dragging(*target); });
    return call.resolve(nullptr);
  }
  if (command == "show") return call.done(w.show());
  if (command == "hide") return call.done(w.hide());
  if (command == "set_focus") return call.done(w.set_focus());
  if (command == "unminimize") return call.done(w.unminimize());
  if (command == "minimize") return call.done(hooks.minimize(w));
  if (command == "maximize") return call.done(hooks.maximize(w));
  if (command == "unmaximize") return call.done(hooks.unmaximize(w));
  if (command == "toggle_maximize" || command == "internal_toggle_maximize") {
    // The direction depends on the state read now; if that read fails, the window is left as it
    // is.
    auto state = hooks.native_state(w);
    if (!state) return call.reject(state.error());
    return call.done(state->maximized ? hooks.unmaximize(w) : hooks.maximize(w));
  }
  if (command == "set_position") {
    auto x = call.number("x"), y = call.number("y");
    if (!x || !y) return call.reject("set_position needs numbers x and y");
    // Fractions are rounded, since positions are whole pixels: 10.5 becomes 11 and -10.5 becomes
    // -11.
    return call.done(w.set_position({round_to_i32(*x), round_to_i32(*y)}));
  }
  if (command == "set_size") {
    auto width = call.number("width"), height = call.number("height");
    if (!width || !height) return call.reject("set_size needs numbers width and height");
    return call.done(w.set_size({*width, *height}));
  }
  if (command == "set_always_on_top" || command == "set_shadow" || command == "set_ignore_cursor_events") {
    auto v = call.flag("value");
    if (!v) return call.reject(command + " needs a boolean value");
    if (command == "set_always_on_top") return call.done(w.set_always_on_top(*v));
    if (command == "set_shadow") return call.done(w.set_shadow(*v));
    return call.done(w.set_ignore_cursor_events(*v));
  }
  if (command == "is_visible") return call.answer(w.is_visible(), [](bool v) { return json(v); });
  if (command == "scale_factor") return call.answer(w.scale_factor(), [](double v) { return json(v); });
  if (command == "inner_size" || command == "webview_size") return call.answer(w.inner_size(), size_json);
  if (command == "outer_position") return call.answer(w.outer_position(), position_json);
  if (command == "current_monitor") {
    return call.answer(w.current_monitor(),
                       [](const std::optional<platform::Monitor>& m) { return m ? monitor_json(*m) : json(nullptr); });
  }
  if (command == "primary_monitor") {
    return call.answer(app.primary_monitor(),
                       [](const std::optional<platform::Monitor>& m) { return m ? monitor_json(*m) : json(nullptr); });
  }
  if (command == "available_monitors") {
    json list = json::array();
    for (const auto& m : app.available_monitors()) list.push_back(monitor_json(m));
    return call.resolve(list);
  }
  if (command == "get_all_windows" || command == "get_all_webviews") {
    json list = json::array();
    for (const auto& each : app.windows()) list.push_back(each->label());
    return call.resolve(list);
  }
  if (command == "theme") return call.resolve(nullptr);
  if (command == "cursor_position") return call.answer(hooks.cursor_position(), position_json);
  if (command == "monitor_from_point") {
    auto x = call.number("x"), y = call.number("y");
    if (!x || !y) return call.reject("monitor_from_point needs numbers x and y");
    for (const auto& m : app.available_monitors()) {
      const auto& b = m.bounds;
      // The right and bottom edges are outside, so a point on a shared border matches one monitor:
      // with x 0 and width 1920, 1919.5 is inside and 1920 is not. The sum is made in double
      // because int32 plus uint32 is computed unsigned: -1920 + 1000 would come out as 4294966376
      // instead of -920.
      if (*x >= b.position.x && *y >= b.position.y && *x < double(b.position.x) + b.size.width &&
          *y < double(b.position.y) + b.size.height) {
        return call.resolve(monitor_json(m));
      }
    }
    return call.resolve(nullptr);
  }

  using State = NativeWindowState;
  using Read = json (*)(const State&);
  // Commands answered from one field of the native state. The readers capture nothing, so they
  // convert to plain function pointers; a new query of this kind needs only a row here.
  static const std::pair<std::string_view, Read> kReads[] = {
      {"is_maximized", [](const State& s) { return json(s.maximized); }},
      {"is_minimized", [](const State& s) { return json(s.minimized); }},
      {"is_fullscreen", [](const State& s) { return json(s.fullscreen); }},
      {"is_focused", [](const State& s) { return json(s.focused); }},
      {"is_decorated", [](const State& s) { return json(s.decorated); }},
      {"is_resizable", [](const State& s) { return json(s.resizable); }},
      {"is_always_on_top", [](const State& s) { return json(s.always_on_top); }},
      {"is_closable", [](const State& s) { return json(s.closable); }},
      {"is_maximizable", [](const State& s) { return json(s.maximizable); }},
      {"is_minimizable", [](const State& s) { return json(s.minimizable); }},
      {"is_enabled", [](const State& s) { return json(s.enabled); }},
      {"title", [](const State& s) { return json(s.title); }},
      {"outer_size", [](const State& s) { return size_json(s.outer_size); }},
      {"inner_position", [](const State& s) { return position_json(s.inner_position); }},
      {"webview_position", [](const State& s) { return position_json(s.inner_position); }},
  };
  for (const auto& [name, read] : kReads) {
    if (command == name) return call.answer(hooks.native_state(w), read);
  }
  call.reject(unavailable);
}

}  // namespace

std::int32_t round_to_i32(double v) {
  // NaN is the one value unequal to itself; converting it to an integer would be undefined, so it
  // becomes 0.
  if (!(v == v)) return 0;
  const double r = std::round(v);
  // The limits are tested before the cast, which is undefined for values out of range: 3e9 gives
  // 2147483647 and minus infinity gives -2147483648.
  if (r >= 2147483647.0) return INT32_MAX;
  if (r <= -2147483648.0) return INT32_MIN;
  return static_cast<std::int32_t>(r);
}

json monitor_json(const platform::Monitor& m) {
  auto rect = [](const platform::PhysicalRect& r) {
    return json{{"position", position_json(r.position)}, {"size", size_json(r.size)}};
  };
  // The bounds form the top level of the object, so position and size sit beside name, while the
  // work area is nested with the same two fields.
  json j = rect(m.bounds);
  j["name"] = m.name;
  j["workArea"] = rect(m.work_area);
  j["scaleFactor"] = m.scale_factor;
  return j;
}

// A name that no family knows is rejected with one text built from the full command, for example
// "plugin:app|foo is not available in this shell".
void run_shell_command(platform::App& app, ShellHooks& hooks, const platform::ShellConfig& config,
                       const std::string& caller, platform::ShellCommandKey key, const json& args,
                       const platform::Responder& responder) {
  const std::string family(key.family), command(key.command);
  const Call call(args, responder);
  const std::string unavailable = "plugin:" + family + "|" + command + " is not available in this shell";

  if (family == "window" || family == "webview") return window_command(app, hooks, caller, command, call, unavailable);
  if (family == "event") {
    if (command == "listen" || command == "unlisten") return call.resolve(nullptr);  // kept in the page
    if (command != "emit" && command != "emit_to") return call.reject(unavailable);
    auto event = call.text("event");
    if (!event) return call.reject(command + " needs an event name");
    if (command == "emit") {
      app.emit(*event, dump(call.payload()));
      return call.resolve(nullptr);
    }
    auto target = call.text("target");
    if (!target) return call.reject("emit_to needs a target label");
    // The hook returns nothing, so the page gets null whether or not a window has that label.
    hooks.emit_to(*target, *event, dump(call.payload()));
    return call.resolve(nullptr);
  }
  if (family == "app") {
    if (command == "version") return call.resolve(config.version);
    if (command == "name") return call.resolve(config.product_name);
    if (command == "identifier") return call.resolve(config.identifier);
    if (command == "shell_version") return call.resolve(hooks.engine_version());
    if (command == "supports_multiple_windows") return call.resolve(true);
    if (command == "bundle_type" || command == "register_listener" || command == "remove_listener") {
      return call.resolve(nullptr);
    }
    return call.reject(unavailable);
  }
  if (family == "opener" && command == "open_url") {
    auto url = call.text("url");
    if (!url) return call.reject("open_url needs a url");
    return call.done(app.open_url(*url));
  }
  call.reject(unavailable);
}

}  // namespace pelvorn::shell
