#include "platform/linux/socket_owner_cache.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/linux/proc_dir.hpp"

namespace pelvorn::platform::linux_sockets {

namespace {

// The socket inode behind one descriptor link of /proc/PID/fd; 0 for a
// descriptor that is no socket or has gone.
std::uint64_t socket_inode(int fd_dir, const char* name) {
  constexpr std::string_view kPrefix = "socket:[";
  char link[64];
  const ssize_t n = readlinkat(fd_dir, name, link, sizeof link);
  if (n <= static_cast<ssize_t>(kPrefix.size()) + 1 || n >= static_cast<ssize_t>(sizeof link)) return 0;
  const std::string_view target(link, static_cast<std::size_t>(n));
  if (!target.starts_with(kPrefix) || target.back() != ']') return 0;
  const auto digits = target.substr(kPrefix.size(), target.size() - kPrefix.size() - 1);
  std::uint64_t inode = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), inode);
  return ec == std::errc() && end == digits.data() + digits.size() ? inode : 0;
}

// inodes[i] = socket_inode of names[i]. Every link costs a kernel path
// walk; a process holding thousands of descriptors (a server) has them read
// by a few threads, which the kernel serves in parallel.
void read_socket_inodes(int fd_dir, const std::vector<std::string>& names, std::vector<std::uint64_t>& inodes) {
  constexpr std::size_t kChunk = 512;
  constexpr unsigned kMaxWorkers = 4;
  inodes.assign(names.size(), 0);
  const auto run = [&](std::atomic<std::size_t>& next) {
    for (std::size_t begin; (begin = next.fetch_add(kChunk)) < names.size();) {
      const std::size_t end = std::min(names.size(), begin + kChunk);
      for (std::size_t i = begin; i < end; ++i) inodes[i] = socket_inode(fd_dir, names[i].c_str());
    }
  };
  std::atomic<std::size_t> next{0};
  if (names.size() < 2 * kChunk) {
    run(next);
    return;
  }
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const auto helpers = static_cast<unsigned>(
      std::min<std::size_t>({cores, kMaxWorkers, names.size() / (2 * kChunk)}));
  std::vector<std::thread> pool;
  for (unsigned i = 1; i < helpers; ++i) {
    try {
      pool.emplace_back([&] { run(next); });
    } catch (const std::system_error&) {
      break;  // no thread to be had: this one reads the rest
    }
  }
  run(next);
  for (auto& t : pool) t.join();
}

int open_fd_dir(int proc_fd, std::string_view pid_text) {
  std::string folder(pid_text);
  folder += "/fd";
  return openat(proc_fd, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

class ProcDescriptorSource final : public DescriptorSource {
 public:
  std::vector<SocketHolder> walk() override {
    std::vector<SocketHolder> holders;
    std::vector<std::string> names;
    std::vector<std::uint64_t> inodes;
    linux_proc::for_each_pid([&](int proc_fd, std::uint32_t pid, std::string_view pid_text) {
      const int fd_dir = open_fd_dir(proc_fd, pid_text);
      if (fd_dir < 0) return;
      names.clear();
      const int list_fd = fcntl(fd_dir, F_DUPFD_CLOEXEC, 0);
      if (DIR* dir = list_fd < 0 ? nullptr : fdopendir(list_fd)) {
        while (const dirent* e = readdir(dir)) {
          if (e->d_name[0] != '.') names.emplace_back(e->d_name);
        }
        closedir(dir);
      } else if (list_fd >= 0) {
        close(list_fd);
      }
      read_socket_inodes(fd_dir, names, inodes);
      close(fd_dir);
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (inodes[i] == 0) continue;
        int fd = -1;
        const std::string& n = names[i];
        std::from_chars(n.data(), n.data() + n.size(), fd);
        holders.push_back({inodes[i], pid, fd});
      }
    });
    return holders;
  }

  void recheck(std::uint32_t pid, std::span<const int> fds, std::vector<std::uint64_t>& inodes) override {
    inodes.assign(fds.size(), 0);
    const int proc_fd = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc_fd < 0) return;
    char pid_text[16];
    const auto end = std::to_chars(pid_text, pid_text + sizeof pid_text, pid).ptr;
    const int fd_dir = open_fd_dir(proc_fd, std::string_view(pid_text, static_cast<std::size_t>(end - pid_text)));
    close(proc_fd);
    if (fd_dir < 0) return;
    names_.resize(fds.size());
    for (std::size_t i = 0; i < fds.size(); ++i) {
      char text[16];
      names_[i].assign(text, std::to_chars(text, text + sizeof text, fds[i]).ptr);
    }
    read_socket_inodes(fd_dir, names_, inodes);
    close(fd_dir);
  }

 private:
  std::vector<std::string> names_;
};

}  // namespace

std::unique_ptr<DescriptorSource> proc_descriptor_source() { return std::make_unique<ProcDescriptorSource>(); }

SocketOwnerCache::SocketOwnerCache(std::unique_ptr<DescriptorSource> source) : source_(std::move(source)) {}

std::uint64_t SocketOwnerCache::walks() const {
  std::lock_guard lock(mutex_);
  return walks_;
}

void SocketOwnerCache::learn_from_walk(const std::vector<std::uint64_t>& wanted) {
  ++walks_;
  known_.clear();
  for (const std::uint64_t inode : wanted) known_.emplace(inode, Known{});
  // Ascending pids: the first holder met is the smallest pid.
  for (const SocketHolder& h : source_->walk()) {
    const auto it = known_.find(h.inode);
    if (it != known_.end() && it->second.pid == 0) it->second = {h.pid, h.fd};
  }
}

SocketOwners SocketOwnerCache::owners(std::span<const std::uint64_t> inodes) {
  std::lock_guard lock(mutex_);
  std::vector<std::uint64_t> wanted(inodes.begin(), inodes.end());
  std::erase(wanted, 0);
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());

  // Confirm every remembered owner by re-reading its one descriptor link,
  // one /proc/PID/fd folder per process.
  bool confirmed = true;
  std::unordered_map<std::uint32_t, std::vector<std::uint64_t>> by_pid;
  for (const std::uint64_t inode : wanted) {
    const auto it = known_.find(inode);
    if (it == known_.end()) {
      confirmed = false;
      break;
    }
    if (it->second.pid != 0) by_pid[it->second.pid].push_back(inode);
  }
  std::vector<int> fds;
  std::vector<std::uint64_t> now;
  for (auto it = by_pid.begin(); confirmed && it != by_pid.end(); ++it) {
    fds.clear();
    for (const std::uint64_t inode : it->second) fds.push_back(known_[inode].fd);
    source_->recheck(it->first, fds, now);
    confirmed = std::equal(it->second.begin(), it->second.end(), now.begin(), now.end());
  }
  if (!confirmed) learn_from_walk(wanted);

  std::vector<std::pair<std::uint64_t, std::uint32_t>> links;
  links.reserve(wanted.size());
  for (const std::uint64_t inode : wanted) {
    const Known& k = known_[inode];
    if (k.pid != 0) links.emplace_back(inode, k.pid);
  }
  // Sockets that have gone are forgotten.
  if (known_.size() != wanted.size()) {
    std::erase_if(known_, [&](const auto& entry) {
      return !std::binary_search(wanted.begin(), wanted.end(), entry.first);
    });
  }
  return SocketOwners(std::move(links));
}

SocketOwnerCache& system_socket_owner_cache() {
  // Never destroyed: collections may run on detached threads until exit.
  static SocketOwnerCache* cache = new SocketOwnerCache(proc_descriptor_source());
  return *cache;
}

}  // namespace pelvorn::platform::linux_sockets
