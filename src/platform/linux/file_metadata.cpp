/*
 * Reads a path's type, size and modification time through one stat call, which follows links.
 */
#include "platform/file_metadata.hpp"

#include <sys/stat.h>

#include <string>

namespace pelvorn::platform {

std::optional<FileMetadata> file_metadata(std::string_view utf8_path) {
  const std::string path(utf8_path);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  FileMetadata m;
  m.is_regular_file = S_ISREG(st.st_mode);
  m.size = static_cast<std::int64_t>(st.st_size);
  // 1 s and 250000000 ns give 1250; times before 1970 stay unset.
  if (st.st_mtim.tv_sec >= 0) {
    m.modified_ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
  }
  return m;
}

}  // namespace pelvorn::platform
