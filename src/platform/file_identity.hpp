#pragma once
// Which file a path names now: the device and file number the file system
// gives it, and its size. Two readings with the same device and file are
// the same file, whatever was renamed meanwhile; another file moved over
// the path, or the path deleted and made again, reads as another.
//
// On Windows a file the store holds open cannot be deleted, renamed or
// replaced at all (SQLite opens it without delete sharing), so there the
// path always names the file that was opened and only its size is read:
// device and file are 0 and every reading is the same file.

#include <cstdint>
#include <optional>
#include <string_view>

namespace pelvorn::platform {

struct FileIdentity {
  std::uint64_t device = 0;  // the device (Linux; 0 on Windows)
  std::uint64_t file = 0;    // the inode (Linux; 0 on Windows)
  std::int64_t size = 0;     // bytes

  bool same_file(const FileIdentity& o) const { return device == o.device && file == o.file; }
};

// Follows links. Absent when the path (UTF-8) names no file now or it
// cannot be read.
std::optional<FileIdentity> file_identity(std::string_view utf8_path);

}  // namespace pelvorn::platform
