#pragma once
// The list of running processes: id, image name and executable path.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelvorn::platform {

struct ProcessListing {
  std::uint32_t pid = 0;
  // The image file name without folders: "svchost.exe" on Windows, "bash"
  // on Linux. UTF-8.
  std::string name;
  // Full path of the executable file; absent when it cannot be read.
  std::optional<std::string> path;
};

// Every process running now, in the system's order. Empty when the list
// cannot be read; a process whose executable path cannot be read is listed
// with its name and no path.
std::vector<ProcessListing> list_processes();

// The same for the processes with these ids only (in any order, repeats
// allowed): those of them running now, each once, in ascending id order.
// Costs a read per process asked for, not per process running (Windows:
// one system list, a path query per process asked for).
std::vector<ProcessListing> list_processes(std::span<const std::uint32_t> pids);

// Forcibly ends every process whose image name is image_name and returns
// once the kill is done; every failure is ignored. Windows: "taskkill /IM
// <name> /F" from the system folder, its output ignored. Linux: SIGKILL to
// each listed process of that name other than the caller.
void kill_processes_named(std::string_view image_name);

}  // namespace pelvorn::platform
