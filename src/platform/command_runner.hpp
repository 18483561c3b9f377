#pragma once
// Runs a program to completion with empty standard input and both output
// streams captured, without a console window on Windows.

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

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // Each argument is passed as one argument. Fails only when the program
  // could not be started; the error is the system's text.
  virtual std::expected<CapturedOutput, std::string> run(const std::filesystem::path& program,
                                                         const std::vector<std::string>& args) = 0;
};

// The real one: CreateProcessW with CREATE_NO_WINDOW on Windows,
// posix_spawn on Linux.
CommandRunner& system_command_runner();

// Full path of a tool of the operating system (such as "netsh" or
// "taskkill" on Windows): always the system folder, never the search path.
std::filesystem::path system_tool_path(std::string_view name);

}  // namespace pelvorn::platform
