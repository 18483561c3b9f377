#pragma once
// The desktop webview shell as the program sees it: the application handle
// (windows by label, monitors, shared state, events, the main-thread queue,
// the tray, exit, the URL opener), the invoke bridge with its one-shot
// responder, and the configuration the shell is started with.
//
// Threads: `App::post`, `App::emit`, `App::exit`, the shared-state registry
// and `Responder` may be used from any thread. Window operations, window
// creation, monitor queries and the tray run on the main thread: other
// threads post a closure that does them.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace pelvorn::platform {

using ShellResult = std::expected<void, std::string>;

struct LogicalSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

struct PhysicalRect {
  PhysicalPosition position;
  PhysicalSize size;
  friend bool operator==(const PhysicalRect&, const PhysicalRect&) = default;
};

// One screen. The work area is the screen less panels and task bars.
struct Monitor {
  std::string name;
  PhysicalRect bounds;
  PhysicalRect work_area;
  double scale_factor = 1.0;
};

// An RGBA image, 8 bits per channel, rows top to bottom.
struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
};

// How a window is created. `url` is a path of the embedded assets.
struct WindowDefinition {
  std::string label;
  std::string url = "index.html";
  std::string title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  std::optional<LogicalSize> max_inner_size;
  std::optional<PhysicalPosition> position;  // none: the shell places it
  bool centered = false;
  bool decorations = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool visible = true;
  bool focused = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool shadow = true;
  bool file_drop = true;
  std::optional<Rgba> background;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;

  virtual ShellResult show() = 0;
  virtual ShellResult hide() = 0;
  virtual ShellResult unminimize() = 0;
  virtual ShellResult set_focus() = 0;
  // Asks the window to close: the window-event handler sees a close request
  // and may prevent it.
  virtual ShellResult close() = 0;
  virtual ShellResult set_size(LogicalSize size) = 0;
  virtual ShellResult set_position(PhysicalPosition outer_top_left) = 0;
  virtual ShellResult set_shadow(bool on) = 0;
  virtual ShellResult set_always_on_top(bool on) = 0;
  virtual ShellResult set_ignore_cursor_events(bool ignore) = 0;
  virtual ShellResult set_icon(const Icon& icon) = 0;

  virtual std::expected<bool, std::string> is_visible() = 0;
  virtual std::expected<PhysicalPosition, std::string> outer_position() = 0;
  // The size of the window's page area, in physical pixels.
  virtual std::expected<PhysicalSize, std::string> inner_size() = 0;
  // Physical pixels per logical pixel on the window's monitor.
  virtual std::expected<double, std::string> scale_factor() = 0;
  // None when the window is on no known monitor.
  virtual std::expected<std::optional<Monitor>, std::string> current_monitor() = 0;
};

using WindowHandle = std::shared_ptr<Window>;

// What happened to a window. A close request can be prevented; then the
// window stays as it is.
class WindowEvent {
 public:
  enum class Kind { CloseRequested, Destroyed, Focused, Unfocused, Moved, Resized };
  explicit WindowEvent(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }
  void prevent_close() { close_prevented_ = true; }
  bool close_prevented() const { return close_prevented_; }

 private:
  Kind kind_;
  bool close_prevented_ = false;
};

class App;
using WindowEventHandler = std::function<void(App&, Window&, WindowEvent&)>;

// Answers one invoke exactly once, from any thread: the first resolve or
// reject wins and later ones are ignored. When the last copy goes away
// unanswered the invoke is rejected with "invoke dropped without an answer",
// so a page never waits for ever.
class Responder {
 public:
  // reply(ok, json): ok true resolves with the JSON value, false rejects
  // with it. Called once, on the thread that answers.
  using Reply = std::function<void(bool ok, std::string json)>;

  explicit Responder(Reply reply);
  void resolve(std::string json) const { answer(true, std::move(json)); }
  void reject(std::string json) const { answer(false, std::move(json)); }
  // Rejects with the text as a JSON string.
  void reject_text(std::string_view text) const;
  bool answered() const;

 private:
  struct State;
  void answer(bool ok, std::string json) const;
  std::shared_ptr<State> state_;
};

// One call of a command from a page: the name, the arguments (the text of
// one JSON object), the calling window's label and the responder.
struct Invoke {
  std::string command;
  std::string args = "{}";
  std::string window_label;
  Responder responder;
};

// The program's handler of every invoke that is not a shell command. It
// returns false when the name is none of its commands; the shell then
// rejects the invoke with "Command " + name + " not found".
using CommandDispatcher = std::function<bool(Invoke&)>;

// Objects shared with the commands, by name. Registering a name twice keeps
// the first object. A lookup with the wrong type finds nothing.
class StateRegistry {
 public:
  template <class T>
  bool manage(std::string name, std::shared_ptr<T> object) {
    return put(std::move(name), Entry{std::type_index(typeid(T)), std::move(object)});
  }
  template <class T>
  std::shared_ptr<T> get(std::string_view name) const {
    auto e = find(name);
    if (!e || e->type != std::type_index(typeid(T))) return nullptr;
    return std::static_pointer_cast<T>(e->object);
  }
  bool contains(std::string_view name) const { return find(name).has_value(); }

  // A type-erased object, for code that hands one on without knowing its type.
  struct Entry {
    std::type_index type = std::type_index(typeid(void));
    std::shared_ptr<void> object;
    template <class T>
    static Entry of(std::shared_ptr<T> p) {
      return Entry{std::type_index(typeid(T)), std::move(p)};
    }
  };
  bool put(std::string name, Entry entry);

 private:
  std::optional<Entry> find(std::string_view name) const;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

// The tray icon and its menu.
struct TrayMenuItem {
  std::string id;
  std::string label;
  bool enabled = true;
};

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  enum class Button { Left, Right, Middle };
  enum class State { Up, Down };
  Kind kind = Kind::Click;
  Button button = Button::Left;
  State state = State::Up;
};

struct TrayDefinition {
  std::string id;
  std::string tooltip;
  std::optional<Icon> icon;
  std::vector<TrayMenuItem> menu;
  bool menu_on_left_click = true;
  std::function<void(const std::string& item_id)> on_menu_event;
  std::function<void(const TrayIconEvent&)> on_icon_event;
};

// The running shell, handed to the setup hook and shared with threads.
class App {
 public:
  virtual ~App() = default;

  StateRegistry& state() { return state_; }

  // The per-user application data folder of the program (not created).
  virtual std::expected<std::filesystem::path, std::string> app_data_dir() = 0;

  virtual WindowHandle get_window(std::string_view label) = 0;
  virtual std::vector<WindowHandle> windows() = 0;
  // Fails when a window with that label exists already.
  virtual std::expected<WindowHandle, std::string> create_window(const WindowDefinition& def) = 0;

  // None when the shell knows no primary monitor.
  virtual std::expected<std::optional<Monitor>, std::string> primary_monitor() = 0;
  virtual std::vector<Monitor> available_monitors() = 0;

  // Runs the task on the main thread, one task at a time, in posting order.
  virtual void post(std::function<void()> task) = 0;
  // Sends an event with a JSON payload to every window's page.
  virtual void emit(std::string_view event, std::string payload_json) = 0;

  // The icon stays for the life of the process.
  virtual ShellResult build_tray(TrayDefinition tray) = 0;
  // Ends the event loop; the process ends with the code.
  virtual void exit(int code) = 0;
  // Hands the address to the system's default handler.
  virtual ShellResult open_url(std::string_view url) = 0;

 private:
  StateRegistry state_;
};

using AppHandle = std::shared_ptr<App>;

// Shell commands the pages may call, "plugin:" + family + "|" + command,
// each with the labels of the windows allowed to call it (matched exactly).
struct ShellCommandKey {
  std::string_view family;
  std::string_view command;
};
// Splits "plugin:family|command"; none for any other name.
std::optional<ShellCommandKey> parse_shell_command(std::string_view name);

class PermissionTable {
 public:
  void allow(std::string key, std::vector<std::string> labels);
  bool allows(std::string_view key, std::string_view label) const;
  std::size_t size() const { return entries_.size(); }
  const std::vector<std::string>* labels_of(std::string_view key) const;

 private:
  std::unordered_map<std::string, std::vector<std::string>> entries_;
};

// The URL opener's scope: "http://", "https://", "mailto:" and "tel:"
// addresses (scheme in any letter case).
bool open_url_allowed(std::string_view url);

// One embedded web asset: its path and its bytes, as one Brotli stream
// (the Linux build) or as the file itself (brotli false: the Windows build,
// which carries no Brotli decoder).
struct EmbeddedAsset {
  std::string_view key;
  const unsigned char* data = nullptr;
  std::size_t size = 0;
  bool brotli = true;
};

// Content type by the key's extension ("application/octet-stream" when
// unknown).
std::string_view content_type_for(std::string_view key);

// Everything the shell is started with.
struct ShellConfig {
  std::string product_name;
  std::string identifier;
  std::string version;
  WindowDefinition main_window;
  PermissionTable permissions;
  std::span<const EmbeddedAsset> assets;
  std::optional<Icon> default_icon;
  std::string content_security_policy;
  bool url_opener = true;
  WindowEventHandler on_window_event;
  // Runs once, on the main thread, after the main window exists and before
  // the first invoke is delivered. A failure stops the process.
  std::function<ShellResult(const AppHandle&)> setup;
  CommandDispatcher invoke_handler;
  // Called on the main thread once setup succeeded; for diagnostics.
  std::function<void(const AppHandle&)> on_ready;
  // Called on the main thread when the program ends in order: once the
  // event loop has ended (whatever ended it), and by a shell that learns the
  // process is about to be ended under it (the session's end) before it
  // returns to the system. It may run more than once.
  std::function<void(const AppHandle&)> before_exit;
};

// How running the shell ended.
struct ShellExit {
  int code = 0;
};
struct ShellFailure {
  enum class Kind { Setup, Shell } kind = Kind::Shell;
  std::string text;
};

// Builds the shell, creates the main window, runs setup, then the event loop
// until the application exits.
std::expected<ShellExit, ShellFailure> run_shell(ShellConfig config);

// The rejection text of an invoke whose command nobody handles.
std::string command_not_found_text(std::string_view command);

}  // namespace pelvorn::platform
