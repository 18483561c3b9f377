#pragma once
// The page inside one window, as the Win32 side of the shell sees it. The
// WebView2 implementation is one; tests hand the shell a fake, so windows,
// the bridge and the asset origin run for real without a browser runtime.

#include <windows.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/shell.hpp"

namespace pelvorn::shell::win {

// Whether the keyboard is in `window` (on the window itself or on a child
// of it, such as the runtime's own window): only then is it handed to the page.
inline bool holds_keyboard(HWND window) {
  HWND focus = GetFocus();
  return focus && (focus == window || IsChild(window, focus));
}

// The answer to a request for the app's private origin.
struct OriginResponse {
  int status = 200;
  std::string reason = "OK";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

struct WebViewSetup {
  std::string label;
  std::string url;            // absolute, on the app's origin
  std::string bridge_script;  // run before any page script, on every page
  bool transparent = false;
  std::optional<platform::Rgba> background;
  bool developer_tools = false;  // dev tools and the default context menu
};

// What the page does, handed to the shell on the main thread.
struct WebViewEvents {
  // A web message: the sender's address and the message text.
  std::function<void(const std::string& source, const std::string& text)> on_message;
  // A navigation the page or the user starts; false refuses it.
  std::function<bool(const std::string& uri, bool user_initiated)> on_navigation;
  // A window.open or target=_blank; always refused, the shell may hand
  // the address on.
  std::function<void(const std::string& uri, bool user_initiated)> on_new_window;
  // A request for the app's origin; none for any other address.
  std::function<std::optional<OriginResponse>(const std::string& uri)> on_origin_request;
  // The page cannot be had (the runtime refused it, or refused a step of
  // its setup): the program cannot run on with it.
  std::function<void(const std::string& error)> on_failed;
  // The page's browser or render process ended: the page is blank for good
  // unless the shell makes a new one. The text says what happened.
  std::function<void(const std::string& what)> on_crashed;
  // The page's render process does not respond to input (a long script, a
  // busy machine). The runtime says so again every few seconds until it
  // responds; the page is still there and may come back by itself.
  std::function<void()> on_unresponsive;
};

class WebView {
 public:
  virtual ~WebView() = default;
  // The page area inside the host window, in physical pixels.
  virtual void set_bounds(RECT bounds) = 0;
  virtual void set_visible(bool visible) = 0;
  // The host window moved (the page's popups and pointer mapping follow).
  virtual void parent_moved() = 0;
  // The host window got the keyboard focus: the page takes it.
  virtual void focus() = 0;
  // A JSON text delivered to the page as a web message.
  virtual void post_json(const std::string& json) = 0;
  // The address the page shows now (empty before its first navigation).
  virtual std::string source() const = 0;
};

class WebViewFactory {
 public:
  virtual ~WebViewFactory() = default;
  // Once per process, before the first window: fails when the browser
  // runtime cannot be had; user_data is where it keeps its profile.
  virtual platform::ShellResult start(const std::filesystem::path& user_data) = 0;
  // At the end of the shell, before COM goes: the runtime is let go.
  virtual void stop() {}
  // Asked once start() has waited `waited`: none when the runtime has
  // answered it (its environment is there, or it said it cannot make one),
  // else the text of a runtime that never answers, which leaves every page
  // blank.
  virtual std::optional<std::string> start_overdue(std::chrono::seconds waited) const {
    (void)waited;
    return std::nullopt;
  }
  // A page for the window; it may become live later (the WebView2
  // controller is created asynchronously) and keeps what it is told until then.
  virtual std::expected<std::unique_ptr<WebView>, std::string> create(HWND host, WebViewSetup setup,
                                                                      WebViewEvents events) = 0;
  // The engine's version, for plugin:app|shell_version.
  virtual std::string version() const = 0;
};

// The folder the browser runtime keeps its profile in: inside the
// application data folder, never beside the executable.
std::filesystem::path web_view_data_dir(const std::filesystem::path& app_data);

}  // namespace pelvorn::shell::win
