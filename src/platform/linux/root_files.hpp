#pragma once
// Files that root writes and other programs trust: explicit modes whatever
// the umask, and replacement through a fresh temporary file.

#include <sys/types.h>

#include <expected>
#include <filesystem>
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

}  // namespace pelvorn::platform::linux_os
