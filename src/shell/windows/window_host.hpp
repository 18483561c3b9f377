#pragma once
// One top-level Win32 window per WindowDefinition, hosting one web view.
// Sizes in the definition are logical pixels, turned into physical ones
// through the window's DPI; positions are physical.

#include <windows.h>

#include <memory>
#include <optional>
#include <string>

#include "shell/shell.hpp"
#include "shell/windows/web_view.hpp"

namespace pelvorn::shell::win {

struct WindowStyles {
  DWORD style = 0;
  DWORD ex_style = 0;
};
// A window without a task bar button that is not focused on creation (a
// toast overlay, a widget): a click on it never activates it.
bool never_activated(const platform::WindowDefinition& def);
// The Win32 styles of a definition's flags.
WindowStyles window_styles(const platform::WindowDefinition& def);

// An icon handle of an RGBA image; null when the image is incomplete.
HICON make_icon(const platform::Icon& icon);
// A window's outer size, no larger than the work area (an empty work area
// leaves it as it is).
SIZE fit_to_work_area(SIZE outer, const RECT& work);
// The monitor's edges that hold an auto-hide task bar (ABE_* bits, 1 << edge).
unsigned auto_hide_edges(const RECT& monitor);
// Where a maximized frameless window goes: the work area, less one pixel on
// each edge in `auto_hide` (1 << ABE_*) that the work area shares with the
// monitor, so that a hidden task bar there still rises at the screen's edge
// (a window covering the whole monitor counts as full-screen and keeps it down).
RECT maximized_area(const RECT& work, const RECT& monitor, unsigned auto_hide);

class HostWindow;

// Who hears what happens to the windows (the application).
class WindowOwner {
 public:
  virtual ~WindowOwner() = default;
  virtual void on_window_event(HostWindow& window, platform::WindowEvent& event) = 0;
  // After the Destroyed event; the window is gone.
  virtual void on_window_gone(HostWindow& window) = 0;
  // A move started by start_dragging ended (the pointer was released).
  virtual void on_move_ended(HostWindow& window) = 0;
  // The user's session is ending: the process is ended once the window
  // procedure that heard it returns.
  virtual void on_session_ending() = 0;
};

class HostWindow final : public platform::Window {
 public:
  // Creates the window (shown or not as the definition says). Main thread.
  static std::expected<std::shared_ptr<HostWindow>, std::string> create(const platform::WindowDefinition& def,
                                                                        WindowOwner& owner);
  ~HostWindow() override;

  const std::string& label() const override { return label_; }
  HWND hwnd() const { return hwnd_; }
  bool alive() const { return hwnd_ != nullptr; }
  void attach(std::unique_ptr<WebView> view);
  WebView* view() const { return view_.get(); }
  // Destroys the window without events (the shell's teardown).
  void destroy();

  platform::ShellResult show() override;
  platform::ShellResult hide() override;
  platform::ShellResult unminimize() override;
  platform::ShellResult set_focus() override;
  platform::ShellResult close() override;
  platform::ShellResult set_size(platform::LogicalSize size) override;
  platform::ShellResult set_position(platform::PhysicalPosition outer_top_left) override;
  platform::ShellResult set_shadow(bool on) override;
  platform::ShellResult set_always_on_top(bool on) override;
  platform::ShellResult set_ignore_cursor_events(bool ignore) override;
  platform::ShellResult set_icon(const platform::Icon& icon) override;
  std::expected<bool, std::string> is_visible() override;
  std::expected<platform::PhysicalPosition, std::string> outer_position() override;
  std::expected<platform::PhysicalSize, std::string> inner_size() override;
  std::expected<double, std::string> scale_factor() override;
  std::expected<std::optional<platform::Monitor>, std::string> current_monitor() override;

  // Moves the window with the pointer from a press on the page's header;
  // returns when the move ends.
  platform::ShellResult start_dragging();
  platform::ShellResult maximize();
  platform::ShellResult unmaximize();
  // Maximized while hidden: it shows maximized.
  bool maximize_on_show() const { return maximize_on_show_; }
  bool shadow() const { return shadow_; }
  // What the pointer is over at a screen point: a frameless resizable
  // window has a sizing band along its edges (none while maximized).
  LRESULT hit_test(POINT screen) const;
  // The band's width in logical pixels.
  static constexpr double kSizingBand = 5;
  const platform::WindowDefinition& definition() const { return def_; }

 private:
  HostWindow(const platform::WindowDefinition& def, WindowOwner& owner);
  static LRESULT CALLBACK procedure(HWND, UINT, WPARAM, LPARAM);
  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
  // The outer size for an inner (client) size in logical pixels.
  SIZE outer_for_inner(platform::LogicalSize inner, unsigned dpi) const;
  void apply_shadow();
  void fit_view();
  bool has_sizing_band() const;
  int sizing_band() const;

  platform::WindowDefinition def_;
  WindowOwner& owner_;
  std::string label_;
  HWND hwnd_ = nullptr;
  std::unique_ptr<WebView> view_;
  HICON icon_ = nullptr;
  HBRUSH background_ = nullptr;
  bool shadow_ = true;
  bool maximize_on_show_ = false;
};

}  // namespace pelvorn::shell::win
