#pragma once
// Files that root writes and other programs trust: explicit modes whatever
// the umask, and replacement through a fresh temporary file.

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pelvorn::platform::linux_os {

// Makes every missing folder of path with the given mode (set explicitly
// after mkdir); existing folders are left as they are.
std::expected<void, std::string> make_folders(const std::filesystem::path& path, mode_t mode);

// Replaces file with content: a temporary file beside it with a random
// name, created exclusively (never through a link) with the given mode,
// written, fsynced, renamed over file, then the folder fsynced.
std::expected<void, std::string> replace_file(const std::filesystem::path& file, std::string_view content, mode_t mode);

// Reads a file root trusts as it stands: opened without following a link
// and without waiting (a FIFO or device there is refused, not read), and
// only a regular file of at most `limit` bytes. None when nothing is there.
// Errors: "cannot read {file}: " and the system's text, "is not a regular
// file" or "is larger than {limit} bytes".
std::expected<std::optional<std::string>, std::string> read_plain_file(const std::filesystem::path& file,
                                                                       std::size_t limit);

}  // namespace pelvorn::platform::linux_os
