#pragma once
// Which program owns a process id, where a running program's executable
// lies, and the system's millisecond clock.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/processes.hpp"

namespace pelvorn::process {

struct ProcessEntry {
  // Image file name without folders ("svchost.exe", "bash").
  std::string name;
  // Full path of the executable; absent when it could not be read.
  std::optional<std::string> path;

  bool operator==(const ProcessEntry&) const = default;
};

// Process id to entry. Its iteration order is unspecified: nothing may
// depend on it. A table is the caller's own value; take a fresh one when
// needed instead of keeping it.
using ProcessTable = std::unordered_map<std::uint32_t, ProcessEntry>;

// The processes running now. Never fails: empty when the system's process
// list cannot be read.
ProcessTable snapshot_processes();
// The same for the processes with these ids only: those of them running
// now. Costs a read per id asked for, where the whole table costs one per
// process running.
ProcessTable snapshot_processes(std::span<const std::uint32_t> pids);

// A table from a process listing; a later entry for a process id replaces
// an earlier one.
ProcessTable make_process_table(std::vector<platform::ProcessListing> listing);

// Name and path of the owner of pid: "System" without a path for pid 0
// (whatever the table holds), the table's entry when it has one, otherwise
// "pid:" and the id, without a path.
ProcessEntry process_info_for_pid(const ProcessTable& table, std::uint32_t pid);

// Where the executable of a running program with this image name lies. The
// name is trimmed and compared without regard to ASCII letter case, and
// "chrome" also matches a process named "chrome.exe" (not the reverse). A
// matching process whose executable file no longer exists is passed over.
// Absent when nothing matches, or at once for a blank name.
std::optional<std::string> find_process_path(std::string_view image_name);
// The same with the process table taken from snapshot (called at most once,
// and not at all for a blank name).
std::optional<std::string> find_process_path(std::string_view image_name,
                                             const std::function<ProcessTable()>& snapshot);

}  // namespace pelvorn::process
