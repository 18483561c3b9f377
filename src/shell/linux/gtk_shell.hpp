#pragma once
// Diagnostics of the GTK shell: run a script in a window's page, save a
// picture of it, and read what GTK holds of a window. Main thread only; used
// by the window smoke tests.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.hpp"

namespace pelvorn::shell {

using ScriptDone = std::function<void(std::expected<std::string, std::string>)>;

// Evaluates the script in the window's page; done gets its result as JSON
// text, or the error.
void evaluate_in_window(platform::App& app, std::string_view label, std::string script, ScriptDone done);

// Writes a PNG of the window's page.
void snapshot_window(platform::App& app, std::string_view label, std::filesystem::path png,
                     std::function<void(platform::ShellResult)> done);

// What GTK holds of one window, as the X server was asked for it.
struct WindowFacts {
  bool visible = false;
  bool decorated = false;
  bool resizable = false;  // by the user
  bool skip_taskbar = false;
  bool focus_on_map = false;
  bool keep_above = false;  // asked of the window manager
  bool rgba = false;  // drawn with an alpha channel
  int x = 0;          // outer top-left corner, logical pixels
  int y = 0;
  int width = 0;  // client size, logical pixels
  int height = 0;
};
// None when no live window has the label.
std::optional<WindowFacts> window_facts(platform::App& app, std::string_view label);

}  // namespace pelvorn::shell
