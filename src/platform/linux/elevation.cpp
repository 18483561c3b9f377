/*
 * Tests for root by the effective user id and starts a program as root, directly or through
 * pkexec.
 */
#include "platform/elevation.hpp"

#include <unistd.h>

#include "platform/linux/detached_process.hpp"

namespace pelvorn::platform {

namespace {
constexpr const char* kPkexec = "/usr/bin/pkexec";
}

bool is_elevated() { return geteuid() == 0; }

std::expected<void, std::string> run_elevated(const std::filesystem::path& program, const std::string& parameters) {
  std::vector<std::string> argv;
  if (!is_elevated()) {
    if (::access(kPkexec, X_OK) != 0) {
      return std::unexpected(std::string("elevation failed: ") + kPkexec + " is not available");
    }
    argv.emplace_back(kPkexec);
  }
  // Checked up front because spawn_detached does not report a program that cannot be run.
  if (::access(program.c_str(), X_OK) != 0) return std::unexpected("elevation failed: cannot run " + program.string());
  argv.push_back(program.string());
  // The text is not split at spaces: "a b" arrives as one argument, and an empty text adds none.
  if (!parameters.empty()) argv.push_back(parameters);
  if (auto r = linux_os::spawn_detached(argv, linux_os::current_environment()); !r) {
    return std::unexpected("elevation failed: " + r.error());
  }
  return {};
}

}  // namespace pelvorn::platform
