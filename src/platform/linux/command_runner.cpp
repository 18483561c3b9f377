/*
 * Starts a program with posix_spawn, collects its standard output and error through two pipes and
 * returns them with its exit code, all under one time limit. The pipes are drained first, then the
 * child is waited for until the same deadline. When that passes, the child is killed and reaped,
 * and the caller gets an error instead of the output read so far. The tool look-up yields a full
 * path, which matters because posix_spawn does not search PATH.
 */
#include "platform/command_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace pelvorn::platform {

namespace {

class PosixRunner final : public CommandRunner {
 public:
  using CommandRunner::run;
  std::expected<CapturedOutput, std::string> run(const std::filesystem::path& program,
                                                 const std::vector<std::string>& args,
                                                 std::chrono::milliseconds limit) override {
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
    if (::pipe2(err, O_CLOEXEC) != 0) {
      const int e = errno;
      ::close(out[0]);
      ::close(out[1]);
      return std::unexpected(std::string("pipe: ") + std::strerror(e));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // dup2 clears close-on-exec on the copies, so the child keeps the pipes only as descriptors 1
    // and 2.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);

    const std::string path = program.string();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    // The parent's write ends are closed next: a read reports the end of output only once no write
    // end is open.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
      ::close(out[0]);
      ::close(err[0]);
      return std::unexpected(std::string(std::strerror(rc)));
    }

    CapturedOutput result;
    // Both pipes are watched together, since a child blocked on a full error pipe would never
    // finish its output.
    std::array<pollfd, 2> fds{{{out[0], POLLIN, 0}, {err[0], POLLIN, 0}}};
    std::string* sinks[2] = {&result.stdout_bytes, &result.stderr_bytes};
    int open_fds = 2;
    char buf[4096];
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool timed_out = false;
    while (open_fds > 0) {
      // Rounded up, so 0.4 ms left gives a poll of 1 ms rather than a time-out before the
      // deadline.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        timed_out = true;
        break;
      }
      // The cap keeps the cast to int in range; after 60 s without data the loop simply polls
      // again.
      const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::min<std::int64_t>(left.count(), 60000)));
      if (ready < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (ready == 0) continue;
      for (std::size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
          sinks[i]->append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
          ::close(fds[i].fd);
          // poll ignores a negative descriptor, and the closing loop below skips it.
          fds[i].fd = -1;
          --open_fds;
        }
      }
    }
    for (auto& f : fds) {
      if (f.fd >= 0) ::close(f.fd);
    }
    // A child that closed its output may still run; it has what is left of
    // the limit to end.
    int status = 0;
    while (!timed_out) {
      const pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == pid || (done < 0 && errno != EINTR)) break;
      if (std::chrono::steady_clock::now() >= deadline) {
        timed_out = true;
        break;
      }
      ::usleep(2000);
    }
    if (timed_out) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return std::unexpected(child_timed_out_text(program, limit));
    }
    if (WIFEXITED(status)) {
      result.exit_code = static_cast<std::uint32_t>(WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
      // As shells do it: a child ended by SIGKILL (9) gives 137.
      result.exit_code = 128u + static_cast<std::uint32_t>(WTERMSIG(status));
    }
    return result;
  }
};

}  // namespace

CommandRunner& system_command_runner() {
  static PosixRunner runner;
  return runner;
}

// The first executable match in this order wins. With no match the /usr/bin path is still
// returned, so the caller always gets a full path.
std::filesystem::path system_tool_path(std::string_view name) {
  for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
    auto p = std::filesystem::path(dir) / name;
    if (::access(p.c_str(), X_OK) == 0) return p;
  }
  return std::filesystem::path("/usr/bin") / name;
}

}  // namespace pelvorn::platform
