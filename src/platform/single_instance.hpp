#pragma once
// A machine-wide single-instance guard: the first process that takes it
// holds it until it ends.
//
// Windows: the named mutex "Global\PelvornFirewallHelperSingleton", created
// owned and never closed. Linux: an exclusive flock on a lock file, by
// default /run/pelvorn/helper.lock (folder created root-owned, mode 0755;
// the file mode 0600).

#include <expected>
#include <string>

namespace pelvorn::platform {

// "Global\PelvornFirewallHelperSingleton" on Windows, "/run/pelvorn/helper.lock"
// on Linux. Tests pass a name or path of their own.
std::string default_instance_lock_name();

enum class InstanceLock {
  Acquired,        // this process holds the guard now, for the rest of its life
  AlreadyRunning,  // another holder exists
};

// Takes the guard. An error is the system's description of why the guard
// could not be made at all (the caller decides whether to go on without it).
std::expected<InstanceLock, std::string> acquire_instance_lock(const std::string& name);

}  // namespace pelvorn::platform
