/*
 * Lets one process at a time hold a named lock file through flock, which the kernel drops with the
 * last descriptor, so a leftover file blocks nobody.
 */
#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/linux/system_error.hpp"

namespace pelvorn::platform {

std::string default_instance_lock_name() { return "/run/pelvorn/helper.lock"; }

std::expected<InstanceLock, std::string> acquire_instance_lock(const std::string& name) {
  const std::filesystem::path folder = std::filesystem::path(name).parent_path();
  // The umask can strip bits from mkdir's mode, so a folder made here is set again; an existing
  // one keeps its mode.
  if (!folder.empty() && ::mkdir(folder.c_str(), 0755) == 0) ::chmod(folder.c_str(), 0755);
  // Without O_CLOEXEC, a program started from here could keep the lock after this process ends.
  const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected("open " + name + ": " + linux_os::last_errno_text());
  // Only its owner needs the lock file, whatever the umask.
  struct stat st{};
  if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid()) ::fchmod(fd, 0600);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, as close may overwrite errno.
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return InstanceLock::AlreadyRunning;
    return std::unexpected("flock " + name + ": " + linux_os::errno_text(err));
  }
  // Held until the process ends: the descriptor is never closed.
  return InstanceLock::Acquired;
}

}  // namespace pelvorn::platform
