/*
 * Finds the per-user, temporary and executable paths of the program, and converts paths to and
 * from UTF-8 text. Folder lookups read the environment at each call and build a path without
 * creating anything. Paths are plain bytes here, so length and comparison work on bytes, and only
 * the conversions to text look at the encoding.
 */
#include "platform/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "core/text.hpp"
#include "platform/linux/xdg_dirs.hpp"

namespace pelvorn::platform {

namespace {

const char* non_empty_env(const char* name) {
  const char* v = std::getenv(name);
  return (v && *v) ? v : nullptr;
}

}  // namespace

namespace linux_dirs {

// A relative value of the variable is ignored: with XDG_DATA_HOME=data and HOME=/home/u, the
// fallback .local/share gives /home/u/.local/share. The fallback must be relative, since joining
// an absolute path would discard the home folder.
std::expected<std::filesystem::path, std::string> xdg_base_dir(const char* variable,
                                                               const std::filesystem::path& fallback) {
  if (const char* xdg = non_empty_env(variable); xdg && xdg[0] == '/') return std::filesystem::path(xdg);
  const char* home = non_empty_env("HOME");
  if (!home) {
    // The account database is asked only when HOME is unset or empty.
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) home = pw->pw_dir;
  }
  if (!home) return std::unexpected(std::string("no home folder is known for this user"));
  return std::filesystem::path(home) / fallback;
}

}  // namespace linux_dirs

std::expected<std::filesystem::path, std::string> app_data_dir() {
  auto base = linux_dirs::xdg_base_dir("XDG_DATA_HOME", std::filesystem::path(".local") / "share");
  if (!base) return std::unexpected(base.error());
  return *base / kAppIdentifier;
}

std::filesystem::path temp_dir() {
  std::error_code ec;
  auto p = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : p;
}

std::filesystem::path path_from_utf8(std::string_view utf8) { return std::filesystem::path(std::string(utf8)); }

std::string path_text(const std::filesystem::path& path) { return text::utf8_lossy(path.native()); }

// Fails where path_text would return altered text, so a result always names the same file.
std::expected<std::string, std::string> exact_path_text(const std::filesystem::path& path) {
  if (!text::is_valid_utf8(path.native())) return std::unexpected(std::string("not valid UTF-8"));
  return path.native();
}

// PATH_MAX, the terminating NUL included.
const std::size_t kLongestPath = 4096;

// Bytes, not characters, and without the terminating NUL that kLongestPath includes: the longest
// path that fits measures 4095.
std::size_t path_length(std::string_view utf8) { return utf8.size(); }

bool same_path_text(std::string_view a, std::string_view b) { return a == b; }

std::FILE* open_c_file(const std::filesystem::path& path, const char* mode) { return std::fopen(path.c_str(), mode); }

std::expected<std::filesystem::path, std::string> current_executable_path() {
  std::error_code ec;
  // The link names the running file even when argv[0] is relative or was found through PATH.
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("readlink /proc/self/exe: " + ec.message());
  return p;
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace pelvorn::platform
