#pragma once
// run_shell's start sequence, the same in every shell once its application
// object exists: the main window, setup, the loop, and the end of the loop
// (every window and the tray icon go, whoever still holds the application).

#include <expected>
#include <optional>
#include <string>

#include "shell/shell.hpp"

namespace pelvorn::shell {

class ShellLoop {
 public:
  virtual ~ShellLoop() = default;
  // The main loop, until the application exits or its last window closes;
  // the exit code.
  virtual int run_loop() = 0;
  // Every window and the tray icon go.
  virtual void shut_down() = 0;
  // A failure the program cannot run on with, seen by the shell after the
  // loop started (or before); none while all is well.
  virtual std::optional<std::string> fatal_failure() const { return std::nullopt; }
};

std::expected<platform::ShellExit, platform::ShellFailure> run_start_sequence(const platform::AppHandle& app,
                                                                              ShellLoop& loop,
                                                                              const platform::ShellConfig& config);

}  // namespace pelvorn::shell
