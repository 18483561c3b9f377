#pragma once
// Log files: the folder a process keeps its own logs in, and the append of
// bytes to one.

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace pelvorn::platform {

// A folder no other account may write into: the temporary folder of the
// running account; on Linux a process running as root gets /var/log/pelvorn/
// instead (made root-only, 0700, when missing), since its temporary folder is
// the shared /tmp, where anyone may create a file first.
std::filesystem::path private_log_dir();

// Appends bytes to the file at path, creating it when missing (emptied
// first once it holds max_bytes or more); false on any failure. Never
// written through a symbolic link or reparse point, never when the path is
// not a regular file, and on Linux never when another account owns it.
bool append_to_file(const std::filesystem::path& file, std::string_view bytes, std::uint64_t max_bytes);

}  // namespace pelvorn::platform
