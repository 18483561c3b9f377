#include "platform/log_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/paths.hpp"

namespace pelvorn::platform {

std::filesystem::path private_log_dir() {
  if (::geteuid() != 0) return temp_dir();
  const std::filesystem::path folder = "/var/log/pelvorn";
  if (::mkdir(folder.c_str(), 0700) == 0) ::chmod(folder.c_str(), 0700);
  return folder;
}

bool append_to_file(const std::filesystem::path& file, std::string_view bytes, std::uint64_t max_bytes) {
  // Mode 0644 on creation: the log's writer alone may write it. O_NOFOLLOW,
  // the regular-file check and the owner check keep a process from writing
  // through a link, into a FIFO, or into a file someone else left in a
  // shared temporary folder (and can read and rewrite).
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  struct stat st{};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
  if (ok && static_cast<std::uint64_t>(st.st_size) >= max_bytes) ok = ::ftruncate(fd, 0) == 0;
  std::size_t done = 0;
  while (ok && done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return ok;
}

}  // namespace pelvorn::platform
