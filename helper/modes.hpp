#pragma once
// `pelvorn-helper`'s command line: the first argument that is exactly
// "--serve", "--service", "--install-service" or "--uninstall-service"
// chooses the mode; without one the usage line is printed and the exit code
// is 1. A mode's failure is printed as "Pelvorn helper error: {}" with exit
// code 1; success exits 0.

#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "ipc/pipe_server.hpp"
#include "platform/service_manager.hpp"

namespace pelvorn::helper {

using ModeResult = std::expected<void, std::string>;

struct Modes {
  std::function<ModeResult()> serve;              // "--serve": the pipe server in the console
  std::function<ModeResult()> service;            // "--service": under the service manager
  std::function<ModeResult()> install_service;    // "--install-service": install and start
  std::function<ModeResult()> uninstall_service;  // "--uninstall-service": stop and delete
};

inline constexpr std::string_view kUsage =
    "Usage: pelvorn-helper --serve | --service | --install-service | --uninstall-service";

// args: every argument, the program's own path first. print_error writes one
// line (without its line feed) to standard error.
int helper_main(std::span<const std::string> args, const Modes& modes,
                const std::function<void(std::string_view)>& print_error);

// The modes of the real program, with the sync engine given.
Modes program_modes(ipc::SyncEngine engine);

// The "--install-service" mode: the running executable's path, then create
// (which starts the service).
ModeResult install_self_as_service(platform::ServiceManager& manager);

}  // namespace pelvorn::helper
