#pragma once
// A file descriptor closed when its owner goes (Linux only).

#include <unistd.h>

namespace pelvorn::platform::linux_fd {

class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace pelvorn::platform::linux_fd
