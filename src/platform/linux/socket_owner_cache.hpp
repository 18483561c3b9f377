#pragma once
// Which process holds which socket, kept between collections (Linux only).
//
// Finding the owners means reading every descriptor link of every process
// (/proc/*/fd), which costs far more than listing the sockets. The cache
// remembers, for each socket it found, the process and descriptor number
// holding it, and on the next collection re-reads just that one link: while
// it still names the socket, that process still holds it. Only a socket the
// cache cannot confirm (new, moved, its holder gone or replaced under the
// same pid) makes it walk all descriptors again, and that walk re-learns
// every socket. Sockets no readable process held at the last walk stay
// unowned until the next walk.
//
// A socket several processes hold is named after the smallest pid at the
// walk that found it, and keeps that owner while it still holds it.

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>
#include <vector>

#include "platform/linux/socket_diag.hpp"

namespace pelvorn::platform::linux_sockets {

// One open descriptor of a process that is a socket.
struct SocketHolder {
  std::uint64_t inode = 0;
  std::uint32_t pid = 0;
  int fd = -1;
};

// Where the cache reads descriptors; the system's /proc, or a fake in tests.
class DescriptorSource {
 public:
  virtual ~DescriptorSource() = default;
  // Every socket descriptor of every readable process, processes in
  // ascending pid order.
  virtual std::vector<SocketHolder> walk() = 0;
  // inodes[i] = the socket inode descriptor fds[i] of pid is open on now,
  // 0 when it is closed, no socket, or the process is gone.
  virtual void recheck(std::uint32_t pid, std::span<const int> fds, std::vector<std::uint64_t>& inodes) = 0;
};

// The descriptors of this machine's processes.
std::unique_ptr<DescriptorSource> proc_descriptor_source();

class SocketOwnerCache {
 public:
  explicit SocketOwnerCache(std::unique_ptr<DescriptorSource> source);

  // The owners of the given socket inodes now (0 entries are ignored).
  // Forgets what it knew of sockets not listed.
  SocketOwners owners(std::span<const std::uint64_t> inodes);

  // How many full walks the cache has made.
  std::uint64_t walks() const;

 private:
  struct Known {
    std::uint32_t pid = 0;  // 0: no readable process held it at the last walk
    int fd = -1;
  };
  void learn_from_walk(const std::vector<std::uint64_t>& wanted);

  mutable std::mutex mutex_;
  std::unique_ptr<DescriptorSource> source_;
  std::unordered_map<std::uint64_t, Known> known_;
  std::uint64_t walks_ = 0;
};

// The process-wide cache over /proc that every collection shares.
SocketOwnerCache& system_socket_owner_cache();

}  // namespace pelvorn::platform::linux_sockets
