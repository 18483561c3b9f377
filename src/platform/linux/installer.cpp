/*
 * Readies a folder that only the running account can enter, and launches a program from disk with
 * given arguments. Failures come back as errno text; a successful launch says only that the
 * program started, not how it ended.
 */
#include "platform/installer.hpp"

#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/system_error.hpp"
#include "platform/linux/xdg_dirs.hpp"
#include "platform/paths.hpp"

extern char** environ;

namespace pelvorn::platform {

std::expected<void, std::string> prepare_private_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(linux_os::errno_text(ec.value()));
  struct stat st {};
  // lstat does not follow a link, so a link to a folder, which create_directories accepts, is
  // refused below.
  if (lstat(folder.c_str(), &st) != 0) return std::unexpected(linux_os::last_errno_text());
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    return std::unexpected(folder.string() + " is not a folder of this account");
  }
  // Mode 0755 & 077 gives 055, so it is narrowed to 0700; 0700 gives 0 and is left alone.
  if ((st.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0) {
    return std::unexpected(linux_os::last_errno_text());
  }
  return {};
}

std::filesystem::path update_folder_parent() {
  auto cache = linux_dirs::xdg_base_dir("XDG_CACHE_HOME", ".cache");
  if (!cache) return temp_dir();
  return *cache / kAppIdentifier;
}

std::expected<void, std::string> start_installer(const std::filesystem::path& program,
                                                 const std::vector<std::string>& args) {
  if (chmod(program.c_str(), 0700) != 0) return std::unexpected(linux_os::last_errno_text());
  std::vector<std::string> owned{program.string()};
  owned.insert(owned.end(), args.begin(), args.end());
  // These pointers lead into the strings of `owned`, which must stay unchanged until posix_spawn
  // returns.
  std::vector<char*> argv;
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns its error number instead of setting errno.
  if (rc != 0) return std::unexpected(linux_os::errno_text(rc));
  return {};
}

}  // namespace pelvorn::platform
