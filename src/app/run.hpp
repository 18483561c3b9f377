#pragma once
// Start of `pelvorn`: the application context is built on its own thread,
// the shell is built with the setup hook and the command handler, and its
// event loop runs on the main thread until the program exits.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/context.hpp"
#include "app/startup_services.hpp"
#include "shell/shell.hpp"

namespace pelvorn::app {

// Exit status of every fatal stop of start-up.
inline constexpr int kFatalExitCode = 101;
inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

struct RunOptions {
  std::shared_ptr<StartupServices> services;  // default: make_startup_services()
  platform::CommandDispatcher invoke_handler;  // default: the command table
  std::function<void(const platform::AppHandle&)> on_ready;
  // Replaces the real shell, for tests.
  std::function<std::expected<platform::ShellExit, platform::ShellFailure>(platform::ShellConfig)> run_shell;
  std::function<void(std::string_view)> print_fatal;  // default: standard error
  std::function<bool(std::string_view, std::function<void()>)> start_thread;  // default: detached thread
};

// How a fatal stop is reported: standard error; on Windows also a message
// box (the program has no console), left out when the environment variable
// PELVORN_NO_MESSAGE_BOX is set (tests that run the program).
void show_fatal(std::string_view line);

// The shell's before-exit hook: writes what the store holds back.
void write_store_before_exit(const platform::AppHandle& app);

// Body of the context thread.
AppContext build_context_thread();

// Runs the program and gives its exit status.
int run(std::vector<std::string> args, RunOptions options = {});

// The process entry: run, then end the process without running anything of
// the program's own at exit.
[[noreturn]] void main_entry(int argc, char** argv);

}  // namespace pelvorn::app
