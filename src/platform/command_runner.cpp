/*
 * Words the error for a child process that overran its limit.
 */
#include "platform/command_runner.hpp"

namespace pelvorn::platform {

std::string child_timed_out_text(const std::filesystem::path& program, std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  // 30000 ms gives "30 s"; 1500 ms stays "1500 ms".
  const std::string span = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
  return program.filename().string() + " did not finish within " + span;
}

}  // namespace pelvorn::platform
