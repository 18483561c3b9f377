#pragma once
// The shell's own commands, one interpreter for every shell:
// "plugin:window|..." (also "plugin:webview|..."), "plugin:event|...",
// "plugin:app|..." and "plugin:opener|open_url".
//
// Arguments: "label" (optional) picks another window than the caller;
// set_position and monitor_from_point {x, y} in physical pixels, set_size {width, height} in
// logical pixels, the set_* switches {value: boolean}, emit {event,
// payload}, emit_to {target, event, payload}, open_url {url}. Answers:
// positions {x, y} and sizes {width, height} in physical pixels, monitors
// {name, position, size, workArea, scaleFactor} (monitor_from_point: the
// monitor holding the point, null when none does), the scale factor a
// number. The mobile platforms' activity_name and scene_identifier are not
// available on the desktop.
//
// Each shell answers what the platform::Window contract does not hold
// through a small set of native hooks.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/shell.hpp"

namespace pelvorn::shell {

// What a window's native side says of it now.
struct NativeWindowState {
  bool maximized = false;
  bool minimized = false;
  bool fullscreen = false;
  bool focused = false;  // it has the keyboard (it is the active window)
  bool decorated = false;
  bool resizable = false;  // by the user
  bool always_on_top = false;
  bool closable = false;
  bool maximizable = false;  // by the user: asked for and resizable
  bool minimizable = false;
  bool enabled = false;  // takes input
  std::string title;
  platform::PhysicalSize outer_size;         // frame included
  platform::PhysicalPosition inner_position;  // the client area's top-left corner on the screen
};

class ShellHooks {
 public:
  virtual ~ShellHooks() = default;
  // The live window of the label; none when there is none.
  virtual platform::WindowHandle live_window(std::string_view label) = 0;
  virtual std::expected<NativeWindowState, std::string> native_state(platform::Window& window) = 0;
  virtual platform::ShellResult minimize(platform::Window& window) = 0;
  // A hidden window stays hidden: it shows maximized when it is shown.
  virtual platform::ShellResult maximize(platform::Window& window) = 0;
  virtual platform::ShellResult unmaximize(platform::Window& window) = 0;
  // The system's move of the window with the pointer. Called from the main
  // queue, never inside a page's message handler; when the pointer is
  // released the window's page hears kDragEndedEvent.
  virtual platform::ShellResult start_dragging(platform::Window& window) = 0;
  // Where the pointer is on the screen, in physical pixels.
  virtual std::expected<platform::PhysicalPosition, std::string> cursor_position() = 0;
  // The event to the page of one window.
  virtual void emit_to(const std::string& label, std::string_view event, std::string payload_json) = 0;
  // The web engine's version, for plugin:app|shell_version.
  virtual std::string engine_version() = 0;
};

// Answers one shell command invoked by the page of window `caller`; main
// thread. The permission check is the caller's.
void run_shell_command(platform::App& app, ShellHooks& hooks, const platform::ShellConfig& config,
                       const std::string& caller, platform::ShellCommandKey key, const nlohmann::json& args,
                       const platform::Responder& responder);

// Rounds to the nearest whole number, halves away from zero, saturating.
std::int32_t round_to_i32(double v);

// A monitor as the page reads it.
nlohmann::json monitor_json(const platform::Monitor& monitor);

}  // namespace pelvorn::shell
