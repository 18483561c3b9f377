#pragma once
// The helper's system service: install, start, stop, remove and query it,
// and, inside the service process, hand the process to the service manager
// until the service stops.
//
// Windows: the Service Control Manager. The service "PelvornFirewallHelper"
// ("Pelvorn Firewall Helper") runs in its own process, starts automatically,
// under LocalSystem, with the command line "<quoted helper path> --service".
// Interactive users may start it and read its status; a crash restarts it.
// It is not installed from a helper whose file or folder anyone besides
// SYSTEM and the administrators may write.
//
// Linux: a stand-in with the same operations. A service's registration and
// state live in <state folder>/services/<name>/ (default state folder
// /var/lib/pelvorn, which only root may write): "executable" holds the
// helper's path, "pid" the id of the running service process. Start runs
// "<helper> --service" itself as a detached process (own session, standard
// streams on /dev/null), passing the service folder in the environment
// variable PELVORN_SERVICE_FOLDER together with a one-time "start-pending"
// marker there; the dispatcher refuses to run without that marker, as the
// Windows dispatcher refuses a program the manager did not start. "account"
// holds the user id the installer acted for (pkexec or sudo), which the
// service's helper serves besides root. Every file is written with mode
// 0644 and every folder made with 0755, whatever the umask. Stop sends
// SIGTERM to the recorded process after checking that it still runs the
// registered executable. Nothing starts the service at boot.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace pelvorn::platform {

inline constexpr const char* kHelperServiceName = "PelvornFirewallHelper";
inline constexpr const char* kHelperServiceDisplayName = "Pelvorn Firewall Helper";

// What runs inside the service process.
class ServiceBody {
 public:
  virtual ~ServiceBody() = default;
  // Runs the service; returning ends it (reported stopped).
  virtual void run() = 0;
  // A stop or shutdown control arrived. Called on another thread (on Linux
  // from a signal handler), so it may only raise a flag.
  virtual void request_stop() noexcept = 0;
};

enum class ServiceState { NotInstalled, Stopped, StartPending, StopPending, Running, Other };

// "not_installed", "stopped", "start_pending", "stop_pending", "running", "other".
const char* service_state_text(ServiceState state);

struct ServiceOptions {
  std::string name = kHelperServiceName;
  std::string display_name = kHelperServiceDisplayName;
  // Linux stand-in only: the folder that holds registrations and state.
  std::filesystem::path state_folder = "/var/lib/pelvorn";
};

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  // Registers the service for the helper at helper_exe, then starts it.
  virtual std::expected<void, std::string> create(const std::filesystem::path& helper_exe) = 0;
  // Starts the service; one that already runs counts as started. Does not
  // wait for it to be running.
  virtual std::expected<void, std::string> start() = 0;
  // Sends the stop control; does not wait for the service to stop.
  virtual std::expected<void, std::string> stop() = 0;
  // Stop (its result ignored), then delete; a service that does not exist
  // counts as deleted.
  virtual std::expected<void, std::string> remove() = 0;
  // A service that does not exist, or that the caller may not open, is
  // NotInstalled; errors are the manager's own failures.
  virtual std::expected<ServiceState, std::string> query() = 0;
  // In the service process: hands the calling thread to the service manager
  // until the service has stopped. body.run() runs on a thread of the
  // manager's choosing, between the running and the stopped report.
  virtual std::expected<void, std::string> run_dispatcher(ServiceBody& body) = 0;
  // The account recorded at install that the service serves besides root
  // (Linux stand-in); none on Windows, where the pipe's security descriptor
  // decides.
  virtual std::optional<std::uint32_t> served_account() { return std::nullopt; }
};

std::unique_ptr<ServiceManager> make_service_manager(ServiceOptions options = {});

// The control handler's decision: stop and shutdown (1, 5) ask the body to
// stop and answer 0; interrogate (4) answers 0; anything else answers 120
// (ERROR_CALL_NOT_IMPLEMENTED).
std::uint32_t handle_service_control(std::uint32_t control, ServiceBody& body) noexcept;

}  // namespace pelvorn::platform
