#pragma once
// Running a piece of a test as the first process of a pid namespace of its
// own, with its own /proc (Linux only, as root). Inside it the test chooses
// the pids of the processes and threads it starts (through
// /proc/sys/kernel/ns_last_pid) and sees no other process of the machine.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

namespace pelvorn::testing {

// Makes the next process or thread created in the namespace get `pid` (when
// it is free).
inline bool set_next_pid(int pid) {
  const int fd = open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const std::string text = std::to_string(pid - 1);
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

// Runs body as pid 1 of a new pid namespace and returns the text it gave;
// absent when this user cannot make one (then the test skips).
inline std::optional<std::string> run_in_pid_namespace(const std::function<std::string()>& body) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t outer = fork();
  if (outer < 0) return std::nullopt;
  if (outer == 0) {
    close(out[0]);
    if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) _exit(3);
    const pid_t init = fork();
    if (init < 0) _exit(3);
    if (init == 0) {
      if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        _exit(3);
      }
      const std::string text = body();
      const bool written = write(out[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
      _exit(written ? 0 : 2);
    }
    int status = 0;
    waitpid(init, &status, 0);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 2);
  }
  close(out[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(outer, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 3) return std::nullopt;
  if (WEXITSTATUS(status) != 0) return "the namespace's first process failed: " + text;
  return text;
}

}  // namespace pelvorn::testing
