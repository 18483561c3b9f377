/*
 * Identifies a file by the device, inode and size that stat reports, following links; if stat
 * fails the result is empty.
 */
#include "platform/file_identity.hpp"

#include <sys/stat.h>

#include <string>

namespace pelvorn::platform {

std::optional<FileIdentity> file_identity(std::string_view utf8_path) {
  const std::string path(utf8_path);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                      static_cast<std::int64_t>(st.st_size)};
}

}  // namespace pelvorn::platform
