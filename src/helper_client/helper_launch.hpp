#pragma once
// Bringing the elevated helper up from `pelvorn`: finding its executable
// beside the running program, starting it with administrator rights,
// taking down helpers that still run, and installing, removing and querying
// the helper's system service.
//
// Nothing is remembered between calls: the executable is looked for again
// each time, and whether a helper or the service is there is always asked of
// the pipe and the service manager. A helper started with "--serve" is not
// tracked; it lives until a shutdown request, a kill or its own end.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "helper_client/pipe_client.hpp"
#include "platform/service_manager.hpp"

namespace pelvorn::helper_client {

inline constexpr std::chrono::milliseconds kServiceStartWait{12000};
inline constexpr std::chrono::milliseconds kElevatedStartWait{25000};
inline constexpr std::chrono::milliseconds kInstalledPipeWait{15000};
inline constexpr std::chrono::milliseconds kInstallPollLimit{20000};
inline constexpr std::chrono::milliseconds kInstallPollInterval{400};
inline constexpr std::chrono::milliseconds kAfterKillPause{700};

// Before the service manager's reason for a refused start of the installed service.
inline constexpr std::string_view kServiceStartFailed = "the installed helper service did not start: ";
inline constexpr std::string_view kReuseLogLine = "reuse existing helper \xE2\x80\x94 shutdown/taskkill did not stop it";
inline constexpr std::string_view kElevatedStartFailed =
    "elevated helper did not start \xE2\x80\x94 allow the UAC prompt (or install the firewall service)";
inline constexpr std::string_view kInstallTimedOut = "service install timed out \xE2\x80\x94 approve UAC and retry";
inline constexpr std::string_view kPipeNotReachable = "service installed but helper pipe not reachable";

// The service's state as the firewall status shows it: "running",
// "stopped", "start_pending", "stop_pending", "other" or "not_installed".
struct HelperServiceState {
  std::string state;
  bool installed = false;
  bool running = false;
  bool operator==(const HelperServiceState&) const = default;
};

HelperServiceState helper_service_state(platform::ServiceState state);

// What the launcher reaches outside itself. The pauses and the clock are the
// pipe client's.
struct LaunchServices {
  PipeClient client;
  std::shared_ptr<platform::ServiceManager> services;
  std::function<bool()> is_elevated;
  std::function<std::expected<std::filesystem::path, std::string>()> current_executable;
  std::function<bool(const std::filesystem::path&)> file_exists;
  std::function<std::expected<void, std::string>(const std::filesystem::path& program, const std::string& parameters)>
      run_elevated;
  std::function<void(std::string_view image_name)> kill_processes_named;
  // One line of the helper log.
  std::function<void(std::string_view message)> log;
};

// The machine's: the real pipe, service manager, elevation and helper log.
LaunchServices system_launch_services();

class HelperLauncher {
 public:
  explicit HelperLauncher(LaunchServices services) : s_(std::move(services)) {}

  // The first helper name that exists in the running executable's folder.
  // Errors: the system's text when the executable's path cannot be read,
  // "cannot resolve executable directory", "elevated helper not found next
  // to {folder}".
  std::expected<std::filesystem::path, std::string> locate_helper_exe() const;

  // Kills every process with the helper's image name, then pauses 700 ms.
  // Failures are ignored; a helper may survive.
  void kill_helper_processes() const;

  // Takes down any helper that answers and brings up a fresh one: the
  // service when it is installed (12 s for its pipe), else the helper
  // started elevated with "--serve" (25 s). A helper that survives the
  // shutdown requests and the kill is reused.
  std::expected<void, std::string> ensure_helper_running() const;

  // The service's state; an error only when the service manager itself
  // fails.
  std::expected<HelperServiceState, std::string> query_helper_service() const;

  // Success once the service exists and its helper answers on the pipe.
  // Elevated: creates (and starts) the service here. Otherwise starts the
  // helper elevated with "--install-service" and polls for the service
  // every 400 ms for up to 20 s.
  std::expected<void, std::string> install_helper_service() const;

  // Elevated: removes the service here. Otherwise starts the helper elevated
  // with "--uninstall-service"; success once that start was accepted.
  std::expected<void, std::string> uninstall_helper_service() const;

 private:
  std::expected<void, std::string> wait_for_installed_pipe() const;

  LaunchServices s_;
};

}  // namespace pelvorn::helper_client
