#pragma once
// What other programs did to the store's files while the program has them
// open. The open connection keeps writing into the files it opened, and the
// next start reads what the paths name then, so each of these loses what
// was written after it:
// - the store file deleted, renamed or another file moved over its path;
// - the store file cut short in place (its pages gone, its name kept);
// - the write-ahead log deleted or replaced (a young store lives mostly in
//   it).
// The watch is asked before every commit; once it finds one, every later
// commit is refused as well: nothing is written until the program starts
// again.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/file_identity.hpp"

namespace pelvorn::storage {

enum class StoreFileFault { none, replaced, truncated, log_gone };

// How a file at a path looks now, as the watch needs it.
struct WatchedFile {
  std::optional<platform::FileIdentity> identity;  // absent: no file at the path
  // The store file's own statement of its size (page size times page
  // count, from its header); absent when the header is no store header.
  std::optional<std::int64_t> stated_size;
};

class StoreFileWatch {
 public:
  // The store file's UTF-8 path; its log is the same path with "-wal".
  explicit StoreFileWatch(std::string utf8_path);

  // Takes what the paths name now as the files the connection has open.
  void record();
  // Looks at the files again (a few system calls, no more); the first fault
  // found stays. moved: the connection's own report that its open store
  // file no longer sits at the path.
  StoreFileFault check(bool moved);
  StoreFileFault fault() const { return fault_; }
  const std::string& path() const { return path_; }

 private:
  WatchedFile look_at_store() const;

  std::string path_;
  std::string log_path_;
  std::optional<platform::FileIdentity> store_;
  std::optional<platform::FileIdentity> log_;
  StoreFileFault fault_ = StoreFileFault::none;
};

}  // namespace pelvorn::storage
