#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "ipc/helper_log.hpp"

namespace pelvorn::ipc {

bool append_to_file(const std::filesystem::path& file, std::string_view bytes) {
  // Mode 0644 on creation: the log's writer alone may write it. O_NOFOLLOW
  // and the regular-file check keep a root helper from writing through a
  // link or into a FIFO that someone else left in a shared temporary folder.
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  struct stat st{};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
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

}  // namespace pelvorn::ipc
