#pragma once
// Size and last-modified time of a file in one system call where the
// system allows it (the signature cache reads them for every connection of
// every monitor pass).

#include <cstdint>
#include <optional>
#include <string_view>

namespace pelvorn::platform {

struct FileMetadata {
  bool is_regular_file = false;
  std::int64_t size = 0;         // bytes
  std::int64_t modified_ms = 0;  // ms since the Unix epoch; 0 before it
};

// Follows links. Absent when the path (UTF-8) does not exist or its
// metadata cannot be read.
std::optional<FileMetadata> file_metadata(std::string_view utf8_path);

}  // namespace pelvorn::platform
