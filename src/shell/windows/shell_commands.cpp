// The shell's own commands on Windows ("plugin:window|...", "event", "app",
// "opener"), with the arguments and answers of the Linux shell: "label"
// (optional) picks another window than the caller; set_position {x, y}
// physical pixels, set_size {width, height} logical pixels, the set_*
// switches {value: boolean}; positions answer {x, y}, sizes {width,
// height} (physical), monitors {name, position, size, workArea, scaleFactor}.

#include <cmath>
#include <cstdint>

#include "shell/windows/monitors.hpp"
#include "shell/windows/wide.hpp"
#include "shell/windows/win_app.hpp"

namespace pelvorn::shell::win {

namespace {

using nlohmann::json;

// Escapes non-ASCII characters and replaces invalid UTF-8, so a window title or a payload with bad
// bytes cannot make the answer throw.
std::string dump(const json& j) { return j.dump(-1, ' ', true, json::error_handler_t::replace); }

// Rounds a JSON number to a pixel coordinate, halves away from zero: -2.5 gives -3. Values outside
// the range are clamped, since casting them to int32 would be undefined behaviour; 3e9 gives
// INT32_MAX.
std::int32_t to_i32(double v) {
  // NaN is the one value that differs from itself; it would pass both range checks below and reach
  // the cast.
  if (!(v == v)) return 0;
  const double r = std::round(v);
  if (r >= 2147483647.0) return INT32_MAX;
  if (r <= -2147483648.0) return INT32_MIN;
  return static_cast<std::int32_t>(r);
}

json monitor_json(const platform::Monitor& m) {
  auto rect = [](const platform::PhysicalRect& r) {
    return json{{"position", {{"x", r.position.x}, {"y", r.position.y}}},
                {"size", {{"width", r.size.width}, {"height", r.size.height}}}};
  };
  // The bounds supply the top-level position and size; the work area repeats the same shape under
  // its own key.
  json j = rect(m.bounds);
  j["name"] = m.name;
  j["workArea"] = rect(m.work_area);
  j["scaleFactor"] = m.scale_factor;
  return j;
}

}  // namespace

// Picks the family first, then the command by name, and returns as soon as one has answered.
// Handlers answer through the lambdas below, which borrow this call's locals and the responder by
// reference, so they must not be kept beyond the call. The caller's permission is not checked
// here: handle_page_message does that before it calls its shell command runner.
void WinApp::run_shell_command(const std::string& caller, platform::ShellCommandKey key, const json& args,
                               const platform::Responder& responder) {
  const std::string family(key.family), command(key.command);
  auto resolve = [&](const json& value) { responder.resolve(dump(value)); };
  auto unavailable = [&] {
    responder.reject_text("plugin:" + family + "|" + command + " is not available in this shell");
  };
  // The three argument readers treat a missing argument and one of the wrong type alike, as none;
  // nothing is converted, so the string "5" is not a number and 1 is not a boolean.
  auto text_arg = [&](const char* name) -> std::optional<std::string> {
    auto it = args.find(name);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto bool_arg = [&](const char* name) -> std::optional<bool> {
    auto it = args.find(name);
    if (it == args.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
  };
  auto number_arg = [&](const char* name) -> std::optional<double> {
    auto it = args.find(name);
    if (it == args.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
  };
  // Turns a window operation's result into the answer: null on success, the error text otherwise.
  auto done = [&](const platform::ShellResult& r) {
    if (r) {
      resolve(nullptr);
    } else {
      responder.reject_text(r.error());
    }
  };

  if (family == "window" || family == "webview") {
    // A label that names no window is an error and does not fall back to the caller. A label that
    // is not a string is ignored, and the caller stays the target.
    std::shared_ptr<HostWindow> target = host(caller);
    if (auto label = text_arg("label")) target = host(*label);
    if (!target || !target->alive()) return responder.reject_text("window not found");
    HWND hwnd = target->hwnd();
    // Both style words are read before the command runs, so they serve the queries further down
    // and do not show what a command here changes.
    const LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
    const LONG_PTR ex = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
    if (command == "show") return done(target->show());
    if (command == "hide") return done(target->hide());
    if (command == "close") return done(target->close());
    if (command == "set_focus") return done(target->set_focus());
    if (command == "unminimize") return done(target->unminimize());
    // The comma operator runs the call and then returns resolve's void. ShowWindow reports the
    // earlier visibility, not success, so its result is not used and the answer is null.
    if (command == "minimize") return ShowWindow(hwnd, SW_MINIMIZE), resolve(nullptr);
    if (command == "maximize") return ShowWindow(hwnd, SW_MAXIMIZE), resolve(nullptr);
    if (command == "unmaximize") return ShowWindow(hwnd, SW_RESTORE), resolve(nullptr);
    if (command == "toggle_maximize" || command == "internal_toggle_maximize") {
      // The choice follows the window's state now: a maximized window is restored, any other is
      // maximized.
      ShowWindow(hwnd, IsZoomed(hwnd) ? SW_RESTORE : SW_MAXIMIZE);
      return resolve(nullptr);
    }
    if (command == "start_dragging") return done(target->start_dragging());
    if (command == "set_position") {
      auto x = number_arg("x"), y = number_arg("y");
      // Both coordinates are required; a missing one is not filled in from the current position.
      if (!x || !y) return responder.reject_text("set_position needs numbers x and y");
      return done(target->set_position({to_i32(*x), to_i32(*y)}));
    }
    if (command == "set_size") {
      auto w = number_arg("width"), h = number_arg("height");
      if (!w || !h) return responder.reject_text("set_size needs numbers width and height");
      // The size is passed on as fractional logical pixels, unlike the position, which is rounded
      // to whole physical pixels first.
      return done(target->set_size({*w, *h}));
    }
    if (command == "set_always_on_top" || command == "set_shadow" || command == "set_ignore_cursor_events") {
      auto v = bool_arg("value");
      if (!v) return responder.reject_text(command + " needs a boolean value");
      if (command == "set_always_on_top") return done(target->set_always_on_top(*v));
      if (command == "set_shadow") return done(target->set_shadow(*v));
      return done(target->set_ignore_cursor_events(*v));
    }
    if (command == "is_visible") return resolve(IsWindowVisible(hwnd) != FALSE);
    if (command == "is_maximized") return resolve(IsZoomed(hwnd) != FALSE);
    if (command == "is_minimized") return resolve(IsIconic(hwnd) != FALSE);
    if (command == "is_fullscreen") return resolve(false);
    if (command == "is_focused") return resolve(GetForegroundWindow() == hwnd);
    // WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME together, so the whole mask is compared; a
    // window with just a border would pass a test for non-zero.
    if (command == "is_decorated") return resolve((style & WS_CAPTION) == WS_CAPTION);
    if (command == "is_resizable") return resolve((style & WS_THICKFRAME) != 0);
    if (command == "is_always_on_top") return resolve((ex & WS_EX_TOPMOST) != 0);
    if (command == "is_closable") return resolve(target->definition().closable);
    if (command == "is_maximizable") return resolve((style & WS_MAXIMIZEBOX) != 0);
    if (command == "is_minimizable") return resolve((style & WS_MINIMIZEBOX) != 0);
    if (command == "is_enabled") return resolve(IsWindowEnabled(hwnd) != FALSE);
    if (command == "title") {
      // The length leaves out the terminating null, hence the extra place. For the title "Notes"
      // the length is 5, the buffer holds 6, and the 5 characters reported as copied set the final
      // size, which drops the null. An empty title ends as an empty string.
      std::wstring title(static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
      title.resize(static_cast<std::size_t>(GetWindowTextW(hwnd, title.data(), static_cast<int>(title.size()))));
      return resolve(from_wide(title));
    }
    if (command == "scale_factor") {
      auto s = target->scale_factor();
      if (!s) return responder.reject_text(s.error());
      return resolve(*s);
    }
    if (command == "theme") return resolve(nullptr);
    if (command == "inner_size" || command == "webview_size") {
      auto z = target->inner_size();
      if (!z) return responder.reject_text(z.error());
      return resolve(json{{"width", z->width}, {"height", z->height}});
    }
    if (command == "outer_size") {
      RECT r{};
      GetWindowRect(hwnd, &r);
      // The outer size is in physical pixels and comes from the window rectangle, so it includes
      // the frame; inner_size asks the window instead.
      return resolve(json{{"width", r.right - r.left}, {"height", r.bottom - r.top}});
    }
    if (command == "outer_position" || command == "inner_position" || command == "webview_position") {
      if (command == "outer_position") {
        auto p = target->outer_position();
        if (!p) return responder.reject_text(p.error());
        return resolve(json{{"x", p->x}, {"y", p->y}});
      }
      // The client area's own origin is (0, 0), so mapping that point to the screen gives the
      // position inside the frame and title bar.
      POINT p{0, 0};
      ClientToScreen(hwnd, &p);
      return resolve(json{{"x", p.x}, {"y", p.y}});
    }
    if (command == "current_monitor" || command == "primary_monitor") {
      auto m = command == "current_monitor" ? target->current_monitor() : primary_monitor();
      if (!m) return responder.reject_text(m.error());
      // There are two layers here: a failed query was rejected above, while a query that worked
      // but found no monitor answers null.
      return resolve(*m ? monitor_json(**m) : json(nullptr));
    }
    if (command == "available_monitors") {
      json list = json::array();
      for (const auto& m : available_monitors()) list.push_back(monitor_json(m));
      return resolve(list);
    }
    if (command == "get_all_windows" || command == "get_all_webviews") {
      json list = json::array();
      // The answer is a list of labels, the keys of windows_, not window objects.
      for (auto& [label, w] : windows_) list.push_back(label);
      return resolve(list);
    }
    return unavailable();
  }
  if (family == "event") {
    if (command == "listen" || command == "unlisten") return resolve(nullptr);  // kept in the page
    auto event = text_arg("event");
    if (!event) return responder.reject_text(command + " needs an event name");
    // An event without a payload carries null. The payload is written to text once and passed on
    // in that form.
    const std::string payload = dump(args.contains("payload") ? args["payload"] : json(nullptr));
    if (command == "emit") return emit(*event, payload), resolve(nullptr);
    if (command == "emit_to") {
      auto target = text_arg("target");
      if (!target) return responder.reject_text("emit_to needs a target label");
      return emit_to(*target, *event, payload), resolve(nullptr);
    }
    return unavailable();
  }
  if (family == "app") {
    if (command == "version") return resolve(config_.version);
    if (command == "name") return resolve(config_.product_name);
    if (command == "identifier") return resolve(config_.identifier);
    if (command == "shell_version") return resolve(factory_.version());
    if (command == "supports_multiple_windows") return resolve(true);
    // These are accepted and answered with null, without any work here, so a page that calls them
    // does not get an error.
    if (command == "bundle_type" || command == "register_listener" || command == "remove_listener") {
      return resolve(nullptr);
    }
    return unavailable();
  }
  if (family == "opener" && command == "open_url") {
    auto url = text_arg("url");
    if (!url) return responder.reject_text("open_url needs a url");
    return done(open_url(*url));
  }
  // Reached for an unknown family and for opener commands other than open_url; the families above
  // answer their own unknown commands.
  unavailable();
}

}  // namespace pelvorn::shell::win
