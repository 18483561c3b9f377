#pragma once
// Walking the process folders of /proc (Linux only).

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string_view>

namespace pelvorn::platform::linux_proc {

// A whole decimal process id; 0 for anything else.
inline std::uint32_t parse_pid(std::string_view s) {
  if (s.empty() || s.size() > 10) return 0;
  std::uint64_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  return v > 0xFFFFFFFFu ? 0 : static_cast<std::uint32_t>(v);
}

// Calls visit(proc_fd, pid, pid_text) for every process folder of /proc, in
// the order the kernel lists them (ascending ids). proc_fd is an open
// descriptor of /proc for openat/readlinkat relative to "PID/...". Returns
// false when /proc cannot be read.
template <class Visit>
bool for_each_pid(Visit&& visit) {
  const int proc_fd = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc_fd < 0) return false;
  // fdopendir owns the descriptor it is given; proc_fd stays ours.
  const int list_fd = fcntl(proc_fd, F_DUPFD_CLOEXEC, 0);
  DIR* dir = list_fd < 0 ? nullptr : fdopendir(list_fd);
  if (!dir) {
    if (list_fd >= 0) close(list_fd);
    close(proc_fd);
    return false;
  }
  while (const dirent* e = readdir(dir)) {
    const std::string_view name(e->d_name, std::strlen(e->d_name));
    if (const std::uint32_t pid = parse_pid(name); pid != 0) visit(proc_fd, pid, name);
  }
  closedir(dir);
  close(proc_fd);
  return true;
}

}  // namespace pelvorn::platform::linux_proc
