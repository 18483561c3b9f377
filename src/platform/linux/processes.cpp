#include "platform/processes.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

#include "platform/linux/proc_dir.hpp"

namespace pelvorn::platform {

namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";

// The target of /proc/PID/exe. The kernel marks the executable of a running
// program whose file was removed with " (deleted)"; the suffix is dropped so
// the path reads as the file it was (which no longer exists).
std::optional<std::string> exe_path(int proc_fd, std::string_view pid) {
  std::string link(pid);
  link += "/exe";
  std::array<char, 4096> buf;
  const ssize_t n = readlinkat(proc_fd, link.c_str(), buf.data(), buf.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return std::nullopt;
  std::string path(buf.data(), static_cast<std::size_t>(n));
  if (path.ends_with(kDeletedSuffix)) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) path.resize(path.size() - kDeletedSuffix.size());
  }
  return path;
}

// /proc/PID/comm without its line break: the short name the kernel keeps
// for every task, readable even where the executable link is not.
std::optional<std::string> comm_name(int proc_fd, std::string_view pid) {
  std::string file(pid);
  file += "/comm";
  const int fd = openat(proc_fd, file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::array<char, 64> buf;
  const ssize_t n = read(fd, buf.data(), buf.size());
  close(fd);
  if (n <= 0) return std::nullopt;
  std::string name(buf.data(), static_cast<std::size_t>(n));
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// The listing of one process folder; absent when the process has ended.
std::optional<ProcessListing> listing_of(int proc_fd, std::uint32_t pid, std::string_view pid_text) {
  ProcessListing p;
  p.pid = pid;
  p.path = exe_path(proc_fd, pid_text);
  if (p.path) {
    const auto slash = p.path->rfind('/');
    p.name = slash == std::string::npos ? *p.path : p.path->substr(slash + 1);
  } else if (auto comm = comm_name(proc_fd, pid_text)) {
    p.name = std::move(*comm);
  } else {
    return std::nullopt;  // the process has ended meanwhile
  }
  return p;
}

}  // namespace

std::vector<ProcessListing> list_processes() {
  std::vector<ProcessListing> out;
  linux_proc::for_each_pid([&](int proc_fd, std::uint32_t pid, std::string_view pid_text) {
    if (auto p = listing_of(proc_fd, pid, pid_text)) out.push_back(std::move(*p));
  });
  return out;
}

std::vector<ProcessListing> list_processes(std::span<const std::uint32_t> pids) {
  std::vector<std::uint32_t> wanted(pids.begin(), pids.end());
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  if (!wanted.empty() && wanted.front() == 0) wanted.erase(wanted.begin());  // no process folder has id 0
  std::vector<ProcessListing> out;
  if (wanted.empty()) return out;
  const int proc_fd = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc_fd < 0) return out;
  out.reserve(wanted.size());
  for (const std::uint32_t pid : wanted) {
    char text[10];
    const auto end = std::to_chars(text, text + sizeof text, pid).ptr;
    if (auto p = listing_of(proc_fd, pid, std::string_view(text, static_cast<std::size_t>(end - text)))) {
      out.push_back(std::move(*p));
    }
  }
  close(proc_fd);
  return out;
}

}  // namespace pelvorn::platform

namespace pelvorn::platform {

void kill_processes_named(std::string_view image_name) {
  const auto self = static_cast<std::uint32_t>(::getpid());
  for (const auto& p : list_processes()) {
    if (p.name == image_name && p.pid != self && p.pid > 0) ::kill(static_cast<pid_t>(p.pid), SIGKILL);
  }
}

}  // namespace pelvorn::platform
