#include "platform/linux/socket_owner_cache.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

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

// inodes[i] = socket_inode of descriptor fds[i]. Every link costs a kernel
// path walk; a process holding thousands of descriptors (a server) has them
// read by a few threads, which the kernel serves in parallel.
void read_socket_inodes(int fd_dir, const std::vector<int>& fds, std::vector<std::uint64_t>& inodes) {
  constexpr std::size_t kChunk = 512;
  constexpr unsigned kMaxWorkers = 4;
  inodes.assign(fds.size(), 0);
  const auto run = [&](std::atomic<std::size_t>& next) {
    char name[16];
    for (std::size_t begin; (begin = next.fetch_add(kChunk)) < fds.size();) {
      const std::size_t end = std::min(fds.size(), begin + kChunk);
      for (std::size_t i = begin; i < end; ++i) {
        *std::to_chars(name, name + sizeof name - 1, fds[i]).ptr = '\0';
        inodes[i] = socket_inode(fd_dir, name);
      }
    }
  };
  std::atomic<std::size_t> next{0};
  if (fds.size() < 2 * kChunk) {
    run(next);
    return;
  }
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const auto helpers = static_cast<unsigned>(
      std::min<std::size_t>({cores, kMaxWorkers, fds.size() / (2 * kChunk)}));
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

// The descriptor numbers of an open /proc/PID/fd folder, ascending. In
// this process's own folder the descriptors that read it are left out:
// they take the lowest free numbers, often one just closed, which would
// pass for the descriptor that had it.
std::vector<int> descriptor_numbers(int fd_dir, bool own) {
  std::vector<int> fds;
  const int list_fd = fcntl(fd_dir, F_DUPFD_CLOEXEC, 0);
  DIR* dir = list_fd < 0 ? nullptr : fdopendir(list_fd);
  if (!dir) {
    if (list_fd >= 0) close(list_fd);
    return fds;
  }
  while (const dirent* e = readdir(dir)) {
    int fd = -1;
    const std::size_t n = std::strlen(e->d_name);
    const auto [end, ec] = std::from_chars(e->d_name, e->d_name + n, fd);
    if (ec != std::errc() || end != e->d_name + n || (own && (fd == fd_dir || fd == list_fd))) continue;
    fds.push_back(fd);
  }
  closedir(dir);
  std::sort(fds.begin(), fds.end());  // the kernel lists them ascending already
  return fds;
}

// The /proc folder of pid, open; -1 when it is no process now.
int open_pid_dir(std::uint32_t pid) {
  char path[32];
  std::memcpy(path, "/proc/", 6);
  const auto end = std::to_chars(path + 6, path + sizeof path - 1, pid).ptr;
  *end = '\0';
  return open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The processor clock of a whole process (CPUCLOCK_SCHED of a process id,
// the encoding clock_getcpuclockid gives). The kernel answers it only for
// a thread-group id, so it also tells a process from a thread.
clockid_t process_cpu_clock(std::uint32_t pid) {
  return static_cast<clockid_t>((~pid) << 3 | 2u);
}

std::optional<std::uint64_t> process_cpu_ns(std::uint32_t pid) {
  timespec ts{};
  if (pid == 0 || pid > 0x1FFFFFFFu || clock_gettime(process_cpu_clock(pid), &ts) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

// Field 22 of PID/stat (the start time in clock ticks since boot); the
// fields are counted after the command name, which may hold blanks and
// parentheses itself.
std::optional<std::uint64_t> start_time(int pid_dir) {
  const int fd = openat(pid_dir, "stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buf[1024];
  const ssize_t n = read(fd, buf, sizeof buf);
  close(fd);
  if (n <= 0) return std::nullopt;
  const std::string_view text(buf, static_cast<std::size_t>(n));
  const auto paren = text.rfind(')');
  if (paren == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(paren + 1);
  for (int field = 3; field <= 22; ++field) {
    const auto begin = rest.find_first_not_of(' ');
    if (begin == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(begin);
    const auto end = std::min(rest.find(' '), rest.size());
    if (field == 22) {
      std::uint64_t v = 0;
      const auto [p, ec] = std::from_chars(rest.data(), rest.data() + end, v);
      if (ec != std::errc() || p != rest.data() + end) return std::nullopt;
      return v;
    }
    rest.remove_prefix(end);
  }
  return std::nullopt;
}

// The id the kernel gave last to a process or thread of this pid
// namespace (the last field of /proc/loadavg); absent when unreadable.
std::optional<std::uint64_t> last_pid_given() {
  const int fd = open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buf[128];
  const ssize_t n = read(fd, buf, sizeof buf);
  close(fd);
  if (n <= 0 || n == static_cast<ssize_t>(sizeof buf)) return std::nullopt;
  std::string_view text(buf, static_cast<std::size_t>(n));
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  const auto blank = text.rfind(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  const std::string_view digits = text.substr(blank + 1);
  std::uint64_t pid = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return pid;
}

class ProcDescriptorSource final : public DescriptorSource {
 public:
  std::vector<std::uint32_t> processes() override {
    // No process made since the last listing: the list holds every process
    // running now, and some that ended (the cache finds those ended).
    const auto last = last_pid_given();
    if (last && listed_after_ == last) return pids_;
    pids_.clear();
    linux_proc::for_each_pid([&](int, std::uint32_t pid, std::string_view) { pids_.push_back(pid); });
    listed_after_ = last;
    return pids_;
  }

  std::optional<std::uint64_t> socket_at(std::uint32_t pid, std::uint64_t start, int fd) override {
    const int pid_dir = open_pid_dir(pid);
    if (pid_dir < 0) return std::nullopt;
    std::optional<std::uint64_t> inode;
    if (start_time(pid_dir) == start) {
      const int fd_dir = openat(pid_dir, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd_dir >= 0) {
        char name[16];
        *std::to_chars(name, name + sizeof name - 1, fd).ptr = '\0';
        inode = socket_inode(fd_dir, name);
        close(fd_dir);
      }
    }
    close(pid_dir);
    return inode;
  }

  std::optional<std::uint64_t> cpu_time(std::uint32_t pid) override { return process_cpu_ns(pid); }

  std::optional<ProcessGlance> glance(std::uint32_t pid) override {
    const int pid_dir = open_pid_dir(pid);
    if (pid_dir < 0) return std::nullopt;
    const auto start = start_time(pid_dir);
    // The size of a process's fd folder is its count of open descriptors
    // (Linux 6.2 on); older kernels give 0, and the folder is listed.
    struct stat st{};
    std::optional<ProcessGlance> out;
    const bool own = pid == static_cast<std::uint32_t>(getpid());
    if (start && fstatat(pid_dir, "fd", &st, 0) == 0) {
      // In this process's own count, pid_dir is left out.
      out = ProcessGlance{*start, static_cast<std::uint64_t>(st.st_size) - (own && st.st_size > 0 ? 1 : 0)};
      if (st.st_size == 0) {
        const int fd_dir = openat(pid_dir, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_dir < 0) {
          out.reset();
        } else {
          out->descriptors = descriptor_numbers(fd_dir, own).size() - (own ? 1 : 0);
          close(fd_dir);
        }
      }
    }
    close(pid_dir);
    return out;
  }

  std::optional<ProcessSockets> read(std::uint32_t pid, const ProcessSockets* before, Reread again) override {
    // Everything below is read through this folder, which stays bound to
    // the task it was opened on: once that task is gone every read fails,
    // even when its id has been given to another.
    const int pid_dir = open_pid_dir(pid);
    if (pid_dir < 0) return std::nullopt;
    ProcessSockets p;
    const auto cpu = process_cpu_ns(pid);  // before the descriptors: running later moves it
    const auto start = start_time(pid_dir);
    if (!cpu || !start) {
      close(pid_dir);
      return std::nullopt;
    }
    p.cpu_ns = *cpu;
    p.start_time = *start;
    if (before && (before->start_time != p.start_time || !before->readable)) before = nullptr;
    const int fd_dir = openat(pid_dir, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(pid_dir);
    if (fd_dir < 0) {
      if (errno == ENOENT || errno == ESRCH) return std::nullopt;
      return p;  // not ours to read
    }
    p.readable = true;
    p.descriptors = descriptor_numbers(fd_dir, pid == static_cast<std::uint32_t>(getpid()));
    const std::vector<int> unread = unread_descriptors(p.descriptors, before, again);
    read_socket_inodes(fd_dir, unread, inodes_);
    close(fd_dir);
    p.sockets = sockets_of(p.descriptors, before, unread, inodes_);
    p.links_read = unread.size();
    return p;
  }

 private:
  std::vector<std::uint64_t> inodes_;
  std::vector<std::uint32_t> pids_;
  std::optional<std::uint64_t> listed_after_;
};

// Sorts inodes ascending in time linear in their count: a least-significant
// digit first radix sort, 11 bits a pass, passing over the digits in which
// all of them agree (the upper half of every inode, mostly). Comparison
// sorting tens of thousands of inodes in the order the kernel lists the
// sockets costs several times more, and more per inode the more there are.
void sort_inodes(std::vector<std::uint64_t>& inodes) {
  constexpr int kBits = 11;
  constexpr std::size_t kDigits = std::size_t{1} << kBits;
  if (inodes.size() < 512) {
    std::sort(inodes.begin(), inodes.end());
    return;
  }
  std::uint64_t any = 0, every = ~std::uint64_t{0};
  for (const std::uint64_t inode : inodes) {
    any |= inode;
    every &= inode;
  }
  const std::uint64_t varying = any ^ every;
  std::vector<std::uint64_t> out(inodes.size());
  std::vector<std::size_t> start(kDigits);
  for (int shift = 0; shift < 64; shift += kBits) {
    if ((varying >> shift & (kDigits - 1)) == 0) continue;
    std::fill(start.begin(), start.end(), 0);
    for (const std::uint64_t inode : inodes) ++start[inode >> shift & (kDigits - 1)];
    std::size_t at = 0;
    for (std::size_t& s : start) at += std::exchange(s, at);
    for (const std::uint64_t inode : inodes) out[start[inode >> shift & (kDigits - 1)]++] = inode;
    inodes.swap(out);
  }
}

}  // namespace

std::vector<int> unread_descriptors(const std::vector<int>& now, const ProcessSockets* before, Reread again) {
  if (!before) return now;
  std::vector<int> unread;
  if (again == Reread::non_sockets) {
    // Every number but those that were sockets (ascending by number too).
    std::vector<int> socket_fds;
    socket_fds.reserve(before->sockets.size());
    for (const SocketFd& s : before->sockets) socket_fds.push_back(s.fd);
    std::set_difference(now.begin(), now.end(), socket_fds.begin(), socket_fds.end(), std::back_inserter(unread));
    return unread;
  }
  std::set_difference(now.begin(), now.end(), before->descriptors.begin(), before->descriptors.end(),
                      std::back_inserter(unread));
  return unread;
}

std::vector<SocketFd> sockets_of(const std::vector<int>& now, const ProcessSockets* before,
                                 const std::vector<int>& unread, const std::vector<std::uint64_t>& inodes) {
  std::vector<SocketFd> sockets;
  const std::span<const SocketFd> kept = before ? std::span<const SocketFd>(before->sockets) : std::span<const SocketFd>();
  std::size_t old = 0, fresh = 0;
  for (const int fd : now) {
    if (fresh < unread.size() && unread[fresh] == fd) {
      if (inodes[fresh] != 0) sockets.push_back({inodes[fresh], fd});
      ++fresh;
      continue;
    }
    while (old < kept.size() && kept[old].fd < fd) ++old;
    if (old < kept.size() && kept[old].fd == fd) sockets.push_back(kept[old]);
  }
  return sockets;
}

std::unique_ptr<DescriptorSource> proc_descriptor_source() { return std::make_unique<ProcDescriptorSource>(); }

SocketOwnerCache::SocketOwnerCache(std::unique_ptr<DescriptorSource> source) : source_(std::move(source)) {}

std::uint64_t SocketOwnerCache::reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

std::uint64_t SocketOwnerCache::links() const {
  std::lock_guard lock(mutex_);
  return links_;
}

std::uint64_t SocketOwnerCache::searches() const {
  std::lock_guard lock(mutex_);
  return searches_;
}

bool SocketOwnerCache::reread(std::uint32_t pid, Process& p, bool in_full, Reread again) {
  ++reads_;
  holders_stale_ = true;
  const bool known = p.seen.readable && p.seen.start_time != 0;
  auto now = source_->read(pid, in_full || !known ? nullptr : &p.seen, again);
  if (!now) return false;
  links_ += now->links_read;
  const bool whole = in_full || !known || now->start_time != p.seen.start_time;
  p.seen = std::move(*now);
  p.cpu_ns = p.seen.cpu_ns;
  p.fresh = true;
  p.unsure = !whole;
  return true;
}

bool SocketOwnerCache::confirm(std::uint32_t pid, Process& p) {
  if (p.fresh) return true;
  const auto cpu = source_->cpu_time(pid);
  if (!cpu) {
    holders_stale_ = true;
    return false;
  }
  if (*cpu == p.cpu_ns) {
    p.fresh = true;  // it has not run: its descriptors are as read
    return true;
  }
  p.ran = true;
  if (!p.seen.readable) return reread(pid, p, true);  // costs no links
  const auto glance = source_->glance(pid);
  if (!glance || glance->start_time != p.seen.start_time) return reread(pid, p, true);
  if (glance->descriptors == p.seen.descriptors.size()) {
    p.cpu_ns = *cpu;  // it ran, but holds as many descriptors as it did
    p.fresh = true;
    p.unsure = true;
    return true;
  }
  return reread(pid, p, false);
}

void SocketOwnerCache::forget(const std::vector<std::uint64_t>& gone) {
  if (gone.empty()) return;
  holders_stale_ = true;
  for (auto& [pid, p] : processes_) {
    auto& sockets = p.seen.sockets;
    const auto first_gone = std::find_if(sockets.begin(), sockets.end(), [&](const SocketFd& s) {
      return std::binary_search(gone.begin(), gone.end(), s.inode);
    });
    if (first_gone == sockets.end()) continue;
    // Its descriptor closed: the number goes too, so that a descriptor
    // opened under it later is read as a new one.
    std::vector<int> closed;
    std::erase_if(sockets, [&](const SocketFd& s) {
      const bool left = std::binary_search(gone.begin(), gone.end(), s.inode);
      if (left) closed.push_back(s.fd);
      return left;
    });
    std::erase_if(p.seen.descriptors, [&](int fd) { return std::binary_search(closed.begin(), closed.end(), fd); });
  }
}

SocketOwners SocketOwnerCache::owners(std::span<const std::uint64_t> inodes) {
  std::lock_guard lock(mutex_);
  std::vector<std::uint64_t> wanted(inodes.begin(), inodes.end());
  std::erase(wanted, 0);
  sort_inodes(wanted);
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  for (auto& entry : processes_) entry.second.fresh = entry.second.ran = false;
  {
    std::vector<std::uint64_t> gone;
    std::set_difference(listed_.begin(), listed_.end(), wanted.begin(), wanted.end(), std::back_inserter(gone));
    forget(gone);
    listed_ = wanted;
  }

  // The holders of the last collection, while this one rebuilds its own.
  bool rebuilt = false;
  const auto rebuild = [&] {
    if (!holders_stale_) return;
    holders_stale_ = false;
    if (!rebuilt) previous_holder_.swap(holder_);
    rebuilt = true;
    holder_.clear();
    shared_.clear();
    for (const auto& [pid, p] : processes_) {
      for (const SocketFd& s : p.seen.sockets) {
        const auto [it, added] = holder_.try_emplace(s.inode, pid);
        if (added || it->second == pid) continue;
        shared_.push_back(s.inode);
        const Process& other = processes_.at(it->second);
        if (std::pair(p.seen.start_time, pid) < std::pair(other.seen.start_time, it->second)) it->second = pid;
      }
    }
    std::sort(shared_.begin(), shared_.end());
    shared_.erase(std::unique(shared_.begin(), shared_.end()), shared_.end());
  };
  const auto drop = [&](std::uint32_t pid) {
    processes_.erase(pid);
    holders_stale_ = true;
  };
  const auto unknown = [&] {
    std::vector<std::uint64_t> out;
    for (const std::uint64_t inode : wanted) {
      if (!holder_.contains(inode)) out.push_back(inode);
    }
    return out;
  };

  // The processes made since the last collection are read in full: a
  // fork's child holds its parent's sockets, and only so is a socket known
  // to be shared when the parent closes its copy. Those no longer listed
  // are forgotten.
  if (!wanted.empty()) {
    std::vector<std::uint32_t> pids = source_->processes();
    std::sort(pids.begin(), pids.end());
    std::erase_if(processes_, [&](const auto& entry) {
      const bool gone = !std::binary_search(pids.begin(), pids.end(), entry.first);
      holders_stale_ = holders_stale_ || gone;
      return gone;
    });
    for (const std::uint32_t pid : pids) {
      auto [it, added] = processes_.try_emplace(pid);
      if (added && !reread(pid, it->second, true)) drop(pid);
    }
  }

  // Confirm the holder of every listed socket until each is held by a
  // confirmed process or by none: reading one again can make another, older
  // one the holder. A socket another process holds too is looked up again
  // (one link) where its holder ran since it was read in full: a holder that
  // closed its copy and opened something else under the number, keeping
  // its count, no longer holds it.
  std::vector<std::uint32_t> unconfirmed;
  for (;;) {
    rebuild();
    unconfirmed.clear();
    for (const std::uint64_t inode : wanted) {
      const auto h = holder_.find(inode);
      if (h != holder_.end() && !processes_.at(h->second).fresh) unconfirmed.push_back(h->second);
    }
    if (unconfirmed.empty()) {
      for (const std::uint64_t inode : shared_) {
        if (!std::binary_search(wanted.begin(), wanted.end(), inode)) continue;
        const std::uint32_t pid = holder_.at(inode);
        const auto found = processes_.find(pid);
        if (found == processes_.end()) continue;
        Process& p = found->second;
        if (!p.unsure || !p.ran) continue;
        const auto at = std::find_if(p.seen.sockets.begin(), p.seen.sockets.end(),
                                     [&](const SocketFd& f) { return f.inode == inode; });
        if (at == p.seen.sockets.end()) continue;
        ++links_;
        if (source_->socket_at(pid, p.seen.start_time, at->fd) == inode) continue;
        if (!reread(pid, p, true)) drop(pid);
        unconfirmed.push_back(pid);
      }
      if (unconfirmed.empty()) break;
      continue;
    }
    std::sort(unconfirmed.begin(), unconfirmed.end());
    unconfirmed.erase(std::unique(unconfirmed.begin(), unconfirmed.end()), unconfirmed.end());
    for (const std::uint32_t pid : unconfirmed) {
      if (!confirm(pid, processes_.at(pid))) drop(pid);
    }
  }

  std::erase_if(unfound_, [&](const auto& entry) { return !std::binary_search(wanted.begin(), wanted.end(), entry.first); });
  std::vector<std::uint64_t> missing = unknown();
  for (const std::uint64_t inode : wanted) {
    if (holder_.contains(inode)) unfound_.erase(inode);
  }
  // A socket a process held at the last collection and none holds now was
  // most likely handed on and is in flight, or lands where nothing shows:
  // in a receiver that closed another descriptor, keeping its count.
  {
    const auto& last = rebuilt ? previous_holder_ : holder_;
    std::unordered_map<std::uint64_t, int> lost;
    for (const std::uint64_t inode : missing) {
      if (const auto it = lost_.find(inode); it != lost_.end()) {
        lost.emplace(inode, it->second + 1);
      } else if (last.contains(inode)) {
        lost.emplace(inode, 1);
      }
    }
    lost_.swap(lost);
  }
  if (!missing.empty()) {
    // Where a socket with no holder most likely is: the processes that
    // appeared since the last look (read in full), then those whose
    // descriptor count moved (their new numbers read).
    // (Those that appeared were read at the start of this collection.)
    ++searches_;
    std::vector<std::uint32_t> known;
    known.reserve(processes_.size());
    for (const auto& entry : processes_) known.push_back(entry.first);
    for (const std::uint32_t pid : known) {
      if (!confirm(pid, processes_.at(pid))) drop(pid);
    }
    rebuild();
    missing = unknown();
    // Not there: every process that ran since it was last read in full is
    // read in full, for a socket not looked for that way kLookups times.
    const bool look = std::any_of(missing.begin(), missing.end(), [&](std::uint64_t inode) {
      const auto it = unfound_.find(inode);
      return it == unfound_.end() || it->second < kLookups;
    });
    // A lost socket (see above) is looked for in the descriptors of every
    // process that ran that were no sockets: on each of its first
    // kLostLooks collections, then on every collection whose count since
    // it was lost is a power of two, so that one never found costs
    // nothing much over time.
    const bool look_for_lost = std::any_of(missing.begin(), missing.end(), [&](std::uint64_t inode) {
      const auto it = lost_.find(inode);
      if (it == lost_.end()) return false;
      const int age = it->second;
      return age <= kLostLooks || (age & (age - 1)) == 0;
    });
    if (look || look_for_lost) {
      for (auto it = processes_.begin(); it != processes_.end();) {
        Process& p = it->second;
        const bool read_ok = !p.unsure || (look ? reread(it->first, p, true)
                                                : reread(it->first, p, false, Reread::non_sockets));
        if (!read_ok) {
          it = processes_.erase(it);
          holders_stale_ = true;
        } else {
          ++it;
        }
      }
      rebuild();
      missing = unknown();
      if (look) {
        for (const std::uint64_t inode : missing) ++unfound_[inode];
      }
    }
  }
  for (auto it = lost_.begin(); it != lost_.end();) {
    it = holder_.contains(it->first) ? lost_.erase(it) : std::next(it);
  }

  std::vector<std::pair<std::uint64_t, std::uint32_t>> links;
  links.reserve(wanted.size());
  for (const std::uint64_t inode : wanted) {
    if (const auto h = holder_.find(inode); h != holder_.end()) links.emplace_back(inode, h->second);
  }
  return SocketOwners(std::move(links));
}

SocketOwnerCache& system_socket_owner_cache() {
  // Never destroyed: collections may run on detached threads until exit.
  static SocketOwnerCache* cache = new SocketOwnerCache(proc_descriptor_source());
  return *cache;
}

}  // namespace pelvorn::platform::linux_sockets
