/*
 * Forks twice: the middle process opens a new session and exits at once, and the process it leaves
 * behind executes the program. The caller waits only for the middle one. Argument and environment
 * arrays are built before the first fork, so the children need not allocate memory.
 */
#include "platform/linux/detached_process.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/system_error.hpp"

namespace pelvorn::platform::linux_os {

namespace {

// The pointers lead into texts, which must outlive them and not be changed meanwhile; execve needs
// the closing null.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

std::vector<std::string> current_environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  return env;
}

std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv_texts,
                                                const std::vector<std::string>& envp_texts) {
  if (argv_texts.empty()) return std::unexpected(std::string("spawn: no program"));
  // Everything the children use is made before the fork.
  std::vector<std::string> arg_copy = argv_texts, env_copy = envp_texts;
  std::vector<char*> argv = pointers(arg_copy), envp = pointers(env_copy);

  const pid_t child = ::fork();
  if (child < 0) return std::unexpected("fork: " + last_errno_text());
  if (child == 0) {
    // Only async-signal-safe calls from here on.
    ::setsid();
    // The process that goes on is not the session leader, so opening a terminal cannot make it the
    // controlling one.
    if (::fork() != 0) ::_exit(0);
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      ::dup2(null_fd, 0);
      ::dup2(null_fd, 1);
      ::dup2(null_fd, 2);
    }
    ::close_range(3, ~0U, 0);
    if (::chdir("/") != 0) ::_exit(127);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return {};
}

}  // namespace pelvorn::platform::linux_os
