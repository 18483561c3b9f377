#include "platform/pipe.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/linux/system_error.hpp"

namespace pelvorn::platform {

using linux_os::errno_text;
using linux_os::last_errno_text;

std::string default_pipe_address() { return "/run/pelvorn/pelvorn-firewall-v1"; }

// ---- stop signal: an atomic flag plus an eventfd that poll() can wait on.
// request() only stores and writes, so a signal handler may call it.

StopSignal::StopSignal() : native_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

StopSignal::~StopSignal() {
  if (native_ >= 0) ::close(static_cast<int>(native_));
}

void StopSignal::request() noexcept {
  flag_.exchange(true);
  if (native_ >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(static_cast<int>(native_), &one, sizeof one);
  }
}

void StopSignal::clear() noexcept {
  flag_.exchange(false);
  if (native_ >= 0) {
    std::uint64_t value;
    [[maybe_unused]] auto n = ::read(static_cast<int>(native_), &value, sizeof value);
  }
}

namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

std::expected<sockaddr_un, std::string> socket_address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) {
    return std::unexpected("socket path is empty or too long: " + path);
  }
  std::memcpy(addr.sun_path, path.data(), path.size());
  return addr;
}

class SocketConnection final : public PipeConnection {
 public:
  explicit SocketConnection(Fd fd) : fd_(std::move(fd)) {}

  std::expected<std::size_t, std::string> read_some(std::span<std::uint8_t> dest) override {
    for (;;) {
      const ssize_t n = ::recv(fd_.get(), dest.data(), dest.size(), 0);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return std::unexpected(last_errno_text());
    }
  }

  std::expected<std::size_t, std::string> write_some(std::span<const std::uint8_t> src) override {
    for (;;) {
      // MSG_NOSIGNAL: a peer that already closed gives EPIPE, not SIGPIPE.
      const ssize_t n = ::send(fd_.get(), src.data(), src.size(), MSG_NOSIGNAL);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return std::unexpected(last_errno_text());
    }
  }

  std::expected<std::filesystem::path, std::string> peer_executable() override {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd_.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
      return std::unexpected("SO_PEERCRED: " + last_errno_text());
    }
    if (cred.pid <= 0) return std::unexpected(std::string("SO_PEERCRED: the peer has no process id"));
    const std::string link = "/proc/" + std::to_string(cred.pid) + "/exe";
    char buf[PATH_MAX + 1];
    const ssize_t n = ::readlink(link.c_str(), buf, PATH_MAX);
    if (n <= 0) return std::unexpected("readlink " + link + ": " + last_errno_text());
    return std::filesystem::path(std::string(buf, static_cast<std::size_t>(n)));
  }

 private:
  Fd fd_;
};

class SocketListener final : public PipeListener {
 public:
  SocketListener(Fd fd, std::string path, ino_t inode) : fd_(std::move(fd)), path_(std::move(path)), inode_(inode) {}

  // The socket file goes with the server, so a later client finds nothing
  // to connect to. Another server's socket at the same path is left alone.
  ~SocketListener() override {
    struct stat st{};
    if (::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino == inode_) ::unlink(path_.c_str());
  }

  std::expected<std::unique_ptr<PipeConnection>, std::string> accept(StopSignal& stop) override {
    for (;;) {
      if (stop.requested()) return nullptr;
      pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {static_cast<int>(stop.native()), POLLIN, 0}};
      const int ready = ::poll(fds, stop.native() >= 0 ? 2 : 1, -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return std::unexpected("poll: " + last_errno_text());
      }
      if (stop.requested()) return nullptr;
      if (!(fds[0].revents & POLLIN)) continue;
      const int client = ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) return std::make_unique<SocketConnection>(Fd(client));
      // A client that gave up before it was taken is not a server failure.
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN || errno == EPROTO) continue;
      return std::unexpected("accept: " + last_errno_text());
    }
  }

 private:
  Fd fd_;
  std::string path_;
  ino_t inode_;
};

// The socket's folder: created root-owned with mode 0755 when missing (an
// existing folder is left as it is).
std::expected<void, std::string> ensure_socket_folder(const std::filesystem::path& folder) {
  if (folder.empty()) return {};
  if (::mkdir(folder.c_str(), 0755) == 0) {
    ::chmod(folder.c_str(), 0755);
    return {};
  }
  if (errno == EEXIST) return {};
  return std::unexpected("mkdir " + folder.string() + ": " + last_errno_text());
}

}  // namespace

std::expected<std::unique_ptr<PipeListener>, std::string> listen_pipe(const std::string& address) {
  auto addr = socket_address(address);
  if (!addr) return std::unexpected(addr.error());
  if (auto made = ensure_socket_folder(std::filesystem::path(address).parent_path()); !made) {
    return std::unexpected(made.error());
  }
  // Only one server runs (the single-instance guard is taken first), so a
  // socket left at the path is stale. Anything else there is not ours.
  struct stat st{};
  if (::lstat(address.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return std::unexpected("not a socket: " + address);
    if (::unlink(address.c_str()) != 0) return std::unexpected("unlink " + address + ": " + last_errno_text());
  }
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return std::unexpected("socket: " + last_errno_text());
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    return std::unexpected("bind " + address + ": " + last_errno_text());
  }
  // Every local user may connect (as interactive users may open the pipe on
  // Windows); the server's check of the peer's executable decides who is served.
  if (::chmod(address.c_str(), 0666) != 0 || ::lstat(address.c_str(), &st) != 0) {
    const std::string err = last_errno_text();
    ::unlink(address.c_str());
    return std::unexpected("chmod " + address + ": " + err);
  }
  if (::listen(fd.get(), 16) != 0) {
    const std::string err = last_errno_text();
    ::unlink(address.c_str());
    return std::unexpected("listen: " + err);
  }
  return std::make_unique<SocketListener>(std::move(fd), address, st.st_ino);
}

std::expected<std::unique_ptr<PipeConnection>, std::string> connect_pipe(const std::string& address,
                                                                        std::chrono::milliseconds) {
  // The kernel queues clients in the listen backlog while the server is
  // busy, so there is no instance to wait for.
  auto addr = socket_address(address);
  if (!addr) return std::unexpected(addr.error());
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return std::unexpected("socket: " + last_errno_text());
  for (;;) {
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) break;
    if (errno == EISCONN) break;  // an interrupted connect that completed meanwhile
    if (errno == EINTR || errno == EALREADY) continue;
    if (errno == ENOENT || errno == ECONNREFUSED) return std::unexpected(std::string("elevated helper not running"));
    return std::unexpected("connect pipe: " + last_errno_text());
  }
  // Only root or the caller's own account may serve the policy: anyone
  // else could have taken a socket path left free and answer in the
  // helper's name.
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    return std::unexpected("SO_PEERCRED: " + last_errno_text());
  }
  if (cred.uid != 0 && cred.uid != ::geteuid()) {
    return std::unexpected("helper pipe served by an untrusted account: user id " + std::to_string(cred.uid));
  }
  return std::make_unique<SocketConnection>(std::move(fd));
}

}  // namespace pelvorn::platform
