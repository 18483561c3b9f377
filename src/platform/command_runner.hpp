#pragma once
// Runs a program to completion with empty standard input and both output
// streams captured, without a console window on Windows.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace pelvorn::platform {

struct CapturedOutput {
  std::string stdout_bytes;
  std::string stderr_bytes;
  std::uint32_t exit_code = 0;
};

// How long a child may run before it is stopped: the system's tools answer
// in well under a second, so this only ends a tool that hangs.
inline constexpr std::chrono::milliseconds kChildRunLimit{30000};

// "{program's file name} did not finish within {N} s": a child that ran
// past its limit, which was then stopped.
std::string child_timed_out_text(const std::filesystem::path& program, std::chrono::milliseconds limit);

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // Each argument is passed as one argument. Fails when the program could
  // not be started (the error is the system's text) or did not end within
  // the limit (it is then stopped: child_timed_out_text).
  virtual std::expected<CapturedOutput, std::string> run(const std::filesystem::path& program,
                                                         const std::vector<std::string>& args,
                                                         std::chrono::milliseconds limit) = 0;
  std::expected<CapturedOutput, std::string> run(const std::filesystem::path& program,
                                                 const std::vector<std::string>& args) {
    return run(program, args, kChildRunLimit);
  }
};

// The real one: CreateProcessW with CREATE_NO_WINDOW on Windows,
// posix_spawn on Linux.
CommandRunner& system_command_runner();

// Full path of a tool of the operating system (such as "netsh" or
// "taskkill" on Windows): always the system folder, never the search path.
std::filesystem::path system_tool_path(std::string_view name);

}  // namespace pelvorn::platform
