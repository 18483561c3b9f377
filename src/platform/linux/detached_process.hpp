#pragma once
// Starts a program in a session of its own, detached from the caller: a
// double fork, so it is never the caller's child to reap; standard streams
// on /dev/null, working folder "/".

#include <expected>
#include <string>
#include <vector>

namespace pelvorn::platform::linux_os {

// argv[0] is the program's full path. envp is the whole environment of the
// new process. An error only when the fork failed; a program that cannot be
// run ends at once with 127, unseen by the caller.
std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv,
                                                const std::vector<std::string>& envp);

// The calling process's environment, one "NAME=value" text each.
std::vector<std::string> current_environment();

}  // namespace pelvorn::platform::linux_os
