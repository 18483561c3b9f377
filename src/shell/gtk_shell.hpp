#pragma once
// Diagnostics of the GTK shell: run a script in a window's page and save a
// picture of it. Main thread only; used by the window smoke test.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/shell.hpp"

namespace pelvorn::shell {

using ScriptDone = std::function<void(std::expected<std::string, std::string>)>;

// Evaluates the script in the window's page; done gets its result as JSON
// text, or the error.
void evaluate_in_window(platform::App& app, std::string_view label, std::string script, ScriptDone done);

// Writes a PNG of the window's page.
void snapshot_window(platform::App& app, std::string_view label, std::filesystem::path png,
                     std::function<void(platform::ShellResult)> done);

}  // namespace pelvorn::shell
