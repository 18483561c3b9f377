/*
 * Runs one shell from its first window to its exit code: window, setup, ready hook, loop, closing
 * hook, in that order. A failed window or setup ends the sequence at once. A fatal failure noted
 * by the loop is returned in place of the exit code.
 */
#include "shell/start.hpp"

namespace pelvorn::shell {

std::expected<platform::ShellExit, platform::ShellFailure> run_start_sequence(const platform::AppHandle& app,
                                                                              ShellLoop& loop,
                                                                              const platform::ShellConfig& config) {
  using platform::ShellFailure;
  // The program's command handler holds the application for good: the
  // windows and the tray icon end with the loop, not with the object.
  struct Ending {
    ShellLoop& loop;
    // Runs on every return below, early ones included, so windows made before a failed setup go
    // too; on the normal path before_exit has already run by then.
    ~Ending() { loop.shut_down(); }
  } ending{loop};
  auto failed = [&loop]() -> std::optional<ShellFailure> {
    if (auto f = loop.fatal_failure()) return ShellFailure{ShellFailure::Kind::Shell, *f};
    return std::nullopt;
  };

  auto main = app->create_window(config.main_window);
  if (!main) return std::unexpected(ShellFailure{ShellFailure::Kind::Shell, main.error()});
  if (config.setup) {
    auto setup = config.setup(app);
    if (!setup) return std::unexpected(ShellFailure{ShellFailure::Kind::Setup, setup.error()});
  }
  if (auto f = failed()) return std::unexpected(*f);
  if (config.on_ready) config.on_ready(app);
  const int code = loop.run_loop();
  if (config.before_exit) config.before_exit(app);
  if (auto f = failed()) return std::unexpected(*f);
  return platform::ShellExit{code};
}

}  // namespace pelvorn::shell
