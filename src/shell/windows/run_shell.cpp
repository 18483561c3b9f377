// run_shell of the Windows build: the Win32 shell with WebView2 pages.

#include "shell/shell.hpp"
#include "shell/windows/webview2_view.hpp"
#include "shell/windows/win_app.hpp"

namespace pelvorn::platform {

std::expected<ShellExit, ShellFailure> run_shell(ShellConfig config) {
  auto factory = shell::win::make_webview2_factory();
  return shell::win::run_windows_shell(std::move(config), *factory);
}

}  // namespace pelvorn::platform
