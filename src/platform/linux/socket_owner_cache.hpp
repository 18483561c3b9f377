#pragma once
// Which process holds which socket, kept between collections (Linux only).
//
// Finding the owners means reading the descriptor links of processes
// (/proc/PID/fd), one link at a time, which costs far more than listing
// the sockets. The cache keeps, for every process it has read, the
// process's identity (its start time), its descriptor numbers and which of
// them were sockets, and looks at a process again only as closely as what
// changed demands:
// - a process whose processor time has not moved has not run: it cannot
//   have opened, closed, received or handed on a descriptor;
// - one that ran but still holds as many descriptors as it did is taken to
//   hold the same ones (one stat of /proc/PID/fd, which the kernel answers
//   with the count of open descriptors): running alone is no reason to read
//   its links, so a busy holder of thousands of sockets costs no more than
//   an idle one;
// - one whose count moved has its descriptor numbers listed again and only
//   the links of numbers it did not have read.
// A socket that has left the lists is forgotten where it was held.
//
// Each collection reads the processes made since the last one in full (a
// fork's child holds its parent's sockets; the listing itself is taken
// again only once the kernel gave out a new process or thread id), then
// confirms the holders of the listed sockets that way. A socket several
// processes hold is named after the oldest of them (the earliest start
// time, then the smallest pid): a fork's child never takes a socket from
// its parent, whether or not the child has been read. Where such a shared
// socket's holder ran and was not read in full, its descriptor's link is
// read again (one link): a holder that closed its copy and opened
// something else under the number, keeping its count, lets the socket go
// to the next holder.
//
// A socket no confirmed process holds (new, handed on, its holder gone) is
// looked for where it most likely is: in the processes that appeared since
// the last look, then in those whose descriptor count moved; on every
// collection while it has no holder, so a socket in flight between two
// processes is found in its receiver by the collection after it is
// received. Only when those do not hold it is every process that ran since
// it was last read in full read again, at most kLookups times for one
// socket: a socket kept by the kernel itself, by another account's process
// or by a process of another pid namespace is not hunted for every pass.
// A socket that was held and is no longer (handed on, in flight) is looked
// for past those among the descriptors of the processes that ran which were
// no sockets, where a receiver that closed a file as it received puts it:
// on each of its first kLostLooks collections, then ever more rarely.
//
// What the counts and these looks cannot see is a process that receives a
// copy of a socket another process still holds, under a number it closed
// (its count kept): it becomes the socket's owner only when it is next read
// in full. Processes this user may not read hold nothing, so their sockets
// are unowned (pid 0).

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
  std::vector<int> descriptors;  // every open descriptor number, ascending
  std::vector<SocketFd> sockets;  // those that are sockets, ascending by descriptor
  std::uint64_t links_read = 0;  // descriptor links this reading read
};

// A quick look at a process without its links.
struct ProcessGlance {
  std::uint64_t start_time = 0;
  std::uint64_t descriptors = 0;  // how many descriptors it has open
};

// Which links of an earlier reading of the same process are read again.
enum class Reread {
  new_numbers,  // only the links of descriptor numbers it did not have
  non_sockets,  // those, and the links of numbers that were no sockets
};

// Where the cache reads processes; the system's /proc, or a fake in tests.
class DescriptorSource {
 public:
  virtual ~DescriptorSource() = default;
  // The ids of the processes running now (thread-group ids, no threads).
  // The system's source lists them again only once a process or thread
  // was made since it last did (ended ones stay listed until then).
  virtual std::vector<std::uint32_t> processes() = 0;
  // The processor time used so far by all threads of process pid; absent
  // when pid is not a process now (gone, or the id of a thread).
  virtual std::optional<std::uint64_t> cpu_time(std::uint32_t pid) = 0;
  // Process pid's start time and number of open descriptors; absent when
  // pid is not a process now or its descriptors are not ours to count.
  virtual std::optional<ProcessGlance> glance(std::uint32_t pid) = 0;
  // Process pid's start time, processor time and socket descriptors, all of
  // the same process; absent when pid is not a process now. Given an
  // earlier reading of the same process (the same start time), only the
  // links `again` names are read; the others keep what it read.
  virtual std::optional<ProcessSockets> read(std::uint32_t pid, const ProcessSockets* before, Reread again) = 0;
  // The socket inode descriptor fd of process pid (started at start_time)
  // holds now, 0 for none (no socket, closed); absent when pid is not that
  // process now. One link.
  virtual std::optional<std::uint64_t> socket_at(std::uint32_t pid, std::uint64_t start_time, int fd) = 0;
};

// The descriptors of `now` (ascending numbers) whose links must be read
// when `before` (an earlier reading of the same process, or none) is
// known; `sockets_of` gives the sockets of `now` from those links
// (`inodes[i]` of `unread[i]`, 0 for no socket) and `before`.
std::vector<int> unread_descriptors(const std::vector<int>& now, const ProcessSockets* before,
                                    Reread again = Reread::new_numbers);
std::vector<SocketFd> sockets_of(const std::vector<int>& now, const ProcessSockets* before,
                                 const std::vector<int>& unread, const std::vector<std::uint64_t>& inodes);

// The processes of this machine.
std::unique_ptr<DescriptorSource> proc_descriptor_source();

class SocketOwnerCache {
 public:
  explicit SocketOwnerCache(std::unique_ptr<DescriptorSource> source);

  // The owners of the given socket inodes now (0 entries are ignored).
  SocketOwners owners(std::span<const std::uint64_t> inodes);

  // How many times the cache has read a process's descriptors, how many
  // descriptor links it has read, and how many times it has listed the
  // processes to look for sockets.
  std::uint64_t reads() const;
  std::uint64_t links() const;
  std::uint64_t searches() const;

 private:
  struct Process {
    ProcessSockets seen;
    std::uint64_t cpu_ns = 0;  // processor time when last looked at
    bool fresh = false;        // looked at in the current collection
    // It ran since it was last read in full and was not read in full
    // again (its count stayed, or only its new numbers were read).
    bool unsure = false;
    bool ran = false;  // its processor time moved since the last collection
  };
  // Reads pid (again); false when it is no process now.
  bool reread(std::uint32_t pid, Process& p, bool in_full, Reread again = Reread::new_numbers);
  // Looks at p in this collection (see the header's comment); false when
  // it is gone.
  bool confirm(std::uint32_t pid, Process& p);
  // Forgets the sockets that left the lists since the last collection.
  void forget(const std::vector<std::uint64_t>& gone);

  mutable std::mutex mutex_;
  std::unique_ptr<DescriptorSource> source_;
  std::unordered_map<std::uint32_t, Process> processes_;
  // Holder of each socket inode in processes_ (oldest first); rebuilt when
  // a process was read, added or dropped.
  std::unordered_map<std::uint64_t, std::uint32_t> holder_;
  std::unordered_map<std::uint64_t, std::uint32_t> previous_holder_;
  // The sockets more than one process in processes_ holds, ascending.
  std::vector<std::uint64_t> shared_;
  bool holders_stale_ = true;
  // The sockets of the last collection, ascending.
  std::vector<std::uint64_t> listed_;
  // Listed sockets no process held, with how many collections read every
  // process that ran in full to look for them.
  static constexpr int kLookups = 2;
  std::unordered_map<std::uint64_t, int> unfound_;
  // Listed sockets a process held and none holds now, with how many
  // collections ago they were lost.
  static constexpr int kLostLooks = 4;
  std::unordered_map<std::uint64_t, int> lost_;
  std::uint64_t reads_ = 0;
  std::uint64_t links_ = 0;
  std::uint64_t searches_ = 0;
};

// The process-wide cache over /proc that every collection shares.
SocketOwnerCache& system_socket_owner_cache();

}  // namespace pelvorn::platform::linux_sockets
