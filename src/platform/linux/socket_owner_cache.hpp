#pragma once
// Which process holds which socket, kept between collections (Linux only).
//
// Finding the owners means reading the descriptor links of processes
// (/proc/PID/fd), which costs far more than listing the sockets. The cache
// keeps, for every process it has read, the process's identity (its start
// time), the processor time it had used when it was read, and the socket
// inodes its descriptors held. A process whose processor time has not moved
// since has not run, so it cannot have opened, closed, received or handed
// on a descriptor: what was read is still true and is not read again.
//
// Each collection:
// - confirms the holders of the listed sockets, one process at a time: a
//   holder that is gone, whose id is now a thread's (the processor clock of
//   a process id refuses a thread id) or that has run since it was read is
//   read again (its start time tells a new process under the same id);
// - looks for the sockets no confirmed process holds (new, handed on, their
//   holder gone) among the processes that appeared or ran since they were
//   last read, and nowhere else: a process that has not run holds what it
//   held. A socket in flight between two processes is unowned for that
//   collection and found in its receiver by the next one. A socket looked
//   for in vain twice in a row (its holder is not this user's to read, or
//   lives in another pid namespace) is looked for again only when some
//   other socket is.
//
// A socket several processes hold is named after the oldest of them (the
// earliest start time, then the smallest pid): a fork's child never takes a
// socket from its parent, whether or not the child has been read. The one
// answer the cache can give late is a socket copied by SCM_RIGHTS (the
// sender keeping it) into an older process that held none of the listed
// sockets: that process is read only when some socket is looked for.
// Processes this user may not read hold nothing, so their sockets are
// unowned (pid 0).

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "platform/linux/socket_diag.hpp"

namespace pelvorn::platform::linux_sockets {

// One open descriptor of a process that is a socket.
struct SocketFd {
  std::uint64_t inode = 0;
  int fd = -1;

  bool operator==(const SocketFd&) const = default;
};

// One reading of a process.
struct ProcessSockets {
  std::uint64_t start_time = 0;  // in clock ticks since boot (/proc/PID/stat field 22)
  std::uint64_t cpu_ns = 0;      // processor time of all its threads, read before its descriptors
  bool readable = false;         // false: its descriptors are not this user's to read
  std::vector<SocketFd> sockets;
};

// Where the cache reads processes; the system's /proc, or a fake in tests.
class DescriptorSource {
 public:
  virtual ~DescriptorSource() = default;
  // The ids of the processes running now (thread-group ids, no threads).
  virtual std::vector<std::uint32_t> processes() = 0;
  // The processor time used so far by all threads of process pid; absent
  // when pid is not a process now (gone, or the id of a thread).
  virtual std::optional<std::uint64_t> cpu_time(std::uint32_t pid) = 0;
  // Process pid's start time, processor time and socket descriptors, all of
  // the same process; absent when pid is not a process now.
  virtual std::optional<ProcessSockets> read(std::uint32_t pid) = 0;
};

// The processes of this machine.
std::unique_ptr<DescriptorSource> proc_descriptor_source();

class SocketOwnerCache {
 public:
  explicit SocketOwnerCache(std::unique_ptr<DescriptorSource> source);

  // The owners of the given socket inodes now (0 entries are ignored).
  SocketOwners owners(std::span<const std::uint64_t> inodes);

  // How many times the cache has read a process's descriptors, and how many
  // times it has listed the processes to look for sockets.
  std::uint64_t reads() const;
  std::uint64_t searches() const;

 private:
  struct Process {
    ProcessSockets seen;
    bool fresh = false;  // confirmed in the current collection
  };
  // Reads pid again; false when it is no process now.
  bool reread(std::uint32_t pid, Process& p);
  // Confirms p in this collection: reread when it ran; false when gone.
  bool confirm(std::uint32_t pid, Process& p);

  mutable std::mutex mutex_;
  std::unique_ptr<DescriptorSource> source_;
  std::unordered_map<std::uint32_t, Process> processes_;
  // Holder of each socket inode in processes_ (oldest first); rebuilt when
  // a process was read, added or dropped.
  std::unordered_map<std::uint64_t, std::uint32_t> holder_;
  bool holders_stale_ = true;
  // Listed sockets no process held, with how many collections in a row
  // looked for them.
  static constexpr int kLookups = 2;
  std::unordered_map<std::uint64_t, int> unfound_;
  std::uint64_t reads_ = 0;
  std::uint64_t searches_ = 0;
};

// The process-wide cache over /proc that every collection shares.
SocketOwnerCache& system_socket_owner_cache();

}  // namespace pelvorn::platform::linux_sockets
