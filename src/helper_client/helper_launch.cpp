/*
 * Gets an elevated helper answering on the pipe, and installs or removes its service. A ping that
 * is answered, not a start that was accepted, decides that a helper is up. ensure_helper_running
 * clears old helpers first, then tries the service, then an elevated start. Installing and
 * removing act directly when this process is elevated, and otherwise pass a switch to the helper
 * executable.
 */
#include "helper_client/helper_launch.hpp"

#include <system_error>

#include "ipc/helper_log.hpp"
#include "platform/elevation.hpp"
#include "platform/helper_names.hpp"
#include "platform/paths.hpp"
#include "platform/processes.hpp"

namespace pelvorn::helper_client {

HelperServiceState helper_service_state(platform::ServiceState state) {
  using enum platform::ServiceState;
  // Every state but NotInstalled counts as installed, so a service in start_pending gives
  // installed true and running false.
  return {platform::service_state_text(state), state != NotInstalled, state == Running};
}

LaunchServices system_launch_services() {
  return {
      .client = PipeClient(),
      .services = platform::make_service_manager(),
      .is_elevated = platform::is_elevated,
      .current_executable = platform::current_executable_path,
      .file_exists =
          [](const std::filesystem::path& p) {
            // The error_code overload does not throw: a path that cannot be examined counts as no
            // file.
            std::error_code ec;
            return std::filesystem::is_regular_file(p, ec);
          },
      .run_elevated = platform::run_elevated,
      .kill_processes_named = platform::kill_processes_named,
      .log = [](std::string_view m) { ipc::append_helper_log(m); },
  };
}

std::expected<std::filesystem::path, std::string> HelperLauncher::locate_helper_exe() const {
  auto self = s_.current_executable();
  if (!self) return std::unexpected(self.error());
  const std::filesystem::path folder = self->parent_path();
  // With an empty folder the candidate would be a bare relative name, looked up in the working
  // directory.
  if (folder.empty()) return std::unexpected(std::string("cannot resolve executable directory"));
  for (std::string_view name : platform::helper_executable_names()) {
    std::filesystem::path candidate = folder / platform::path_from_utf8(name);
    if (s_.file_exists(candidate)) return candidate;
  }
  return std::unexpected("elevated helper not found next to " + platform::path_text(folder));
}

void HelperLauncher::kill_helper_processes() const {
  s_.kill_processes_named(platform::helper_executable_names().front());
  s_.client.options().sleep(kAfterKillPause);
}

std::expected<void, std::string> HelperLauncher::ensure_helper_running() const {
  s_.client.stop_existing();
  kill_helper_processes();
  if (s_.client.ping()) {
    s_.log(kReuseLogLine);
    return {};
  }
  // A failed query counts as no service.
  if (auto service = query_helper_service(); service && service->installed) {
    // Not fatal (the elevated helper is the way left), but said: a service
    // the user may not start asks for consent at every sync.
    if (auto started = s_.services->start(); !started) s_.log(std::string(kServiceStartFailed) + started.error());
    // A refused start reaches this wait too, so a service that is already coming up can still
    // succeed. The cost is up to 12 s before the elevated start is tried.
    if (s_.client.wait_for(kServiceStartWait)) return {};
    // Clears whatever the service may have brought up too late, before another helper is launched.
    s_.client.stop_existing();
    kill_helper_processes();
  }
  auto exe = locate_helper_exe();
  if (!exe) return std::unexpected(exe.error());
  if (auto started = s_.run_elevated(*exe, "--serve"); !started) return std::unexpected(started.error());
  if (s_.client.wait_for(kElevatedStartWait)) return {};
  return std::unexpected(std::string(kElevatedStartFailed));
}

std::expected<HelperServiceState, std::string> HelperLauncher::query_helper_service() const {
  auto state = s_.services->query();
  if (!state) return std::unexpected(state.error());
  return helper_service_state(*state);
}

std::expected<void, std::string> HelperLauncher::wait_for_installed_pipe() const {
  if (s_.client.wait_for(kInstalledPipeWait)) return {};
  return std::unexpected(std::string(kPipeNotReachable));
}

std::expected<void, std::string> HelperLauncher::install_helper_service() const {
  auto exe = locate_helper_exe();
  if (!exe) return std::unexpected(exe.error());
  if (s_.is_elevated()) {
    if (auto created = s_.services->create(*exe); !created) return std::unexpected(created.error());
    return wait_for_installed_pipe();
  }
  // The start may return before the service exists, so the loop below polls for it.
  if (auto started = s_.run_elevated(*exe, "--install-service"); !started) return std::unexpected(started.error());
  const auto& opts = s_.client.options();
  const auto deadline = opts.now() + kInstallPollLimit;
  for (;;) {
    // Tested before each query: at 400 ms steps the 20 s allow at most 50 queries. The pipe wait
    // that follows has its own 15 s, so the waits can add up to about 35 s.
    if (opts.now() >= deadline) return std::unexpected(std::string(kInstallTimedOut));
    auto service = query_helper_service();
    // A failed query ends the install, unlike in ensure_helper_running, where it counts as no
    // service.
    if (!service) return std::unexpected(service.error());
    if (service->installed) return wait_for_installed_pipe();
    opts.sleep(kInstallPollInterval);
  }
}

std::expected<void, std::string> HelperLauncher::uninstall_helper_service() const {
  if (s_.is_elevated()) return s_.services->remove();
  // The executable is needed only on this route; an elevated removal works without the helper's
  // file.
  auto exe = locate_helper_exe();
  if (!exe) return std::unexpected(exe.error());
  return s_.run_elevated(*exe, "--uninstall-service");
}

}  // namespace pelvorn::helper_client
