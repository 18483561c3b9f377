#include "platform/shell.hpp"

namespace pelvorn::platform {

// The Windows shell hosts its pages in WebView2, whose SDK this build does
// not have; the program says so and stops.
std::expected<ShellExit, ShellFailure> run_shell(ShellConfig) {
  return std::unexpected(ShellFailure{ShellFailure::Kind::Shell, "this build has no webview shell (WebView2 is not available)"});
}

}  // namespace pelvorn::platform
