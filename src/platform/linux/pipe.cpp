#include "platform/pipe.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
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

void wait_for_either(const StopSignal& a, const StopSignal& b) {
  while (!a.requested() && !b.requested()) {
    pollfd fds[2] = {{static_cast<int>(a.native()), POLLIN, 0}, {static_cast<int>(b.native()), POLLIN, 0}};
    // A signal without its eventfd cannot be waited on: look again shortly.
    const bool pollable = a.native() >= 0 && b.native() >= 0;
    if (::poll(fds, pollable ? 2 : 0, pollable ? -1 : 10) <= 0 || a.requested() || b.requested()) continue;
    // Woken by a count that a clear() racing with a request() left behind
    // while the flag is down: drop it, or every later poll returns at once.
    // A request that follows raises the flag first, so none is lost.
    for (const auto& fd : fds) {
      std::uint64_t stale;
      if (fd.revents & POLLIN) {
        [[maybe_unused]] const ssize_t n = ::read(fd.fd, &stale, sizeof stale);
      }
    }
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

std::expected<ucred, std::string> peer_credentials(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    return std::unexpected("SO_PEERCRED: " + last_errno_text());
  }
  return cred;
}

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
      if (auto ready = wait_for(POLLIN); !ready) return std::unexpected(ready.error());
      const ssize_t n = ::recv(fd_.get(), dest.data(), dest.size(), MSG_DONTWAIT);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR && errno != EAGAIN) return std::unexpected(last_errno_text());
    }
  }

  std::expected<std::size_t, std::string> write_some(std::span<const std::uint8_t> src) override {
    for (;;) {
      if (auto ready = wait_for(POLLOUT); !ready) return std::unexpected(ready.error());
      // MSG_NOSIGNAL: a peer that already closed gives EPIPE, not SIGPIPE.
      const ssize_t n = ::send(fd_.get(), src.data(), src.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR && errno != EAGAIN) return std::unexpected(last_errno_text());
    }
  }

  void set_deadline(std::optional<std::chrono::steady_clock::time_point> deadline, StopSignal* stop) override {
    deadline_ = deadline;
    stop_ = stop;
  }

  std::expected<std::filesystem::path, std::string> peer_executable() override {
    auto cred = peer_credentials(fd_.get());
    if (!cred) return std::unexpected(cred.error());
    if (cred->pid <= 0) return std::unexpected(std::string("SO_PEERCRED: the peer has no process id"));
    const std::string link = "/proc/" + std::to_string(cred->pid) + "/exe";
    char buf[PATH_MAX + 1];
    const ssize_t n = ::readlink(link.c_str(), buf, PATH_MAX);
    if (n <= 0) return std::unexpected("readlink " + link + ": " + last_errno_text());
    return std::filesystem::path(std::string(buf, static_cast<std::size_t>(n)));
  }

  std::expected<PeerAccount, std::string> peer_account() override {
    auto cred = peer_credentials(fd_.get());
    if (!cred) return std::unexpected(cred.error());
    return PeerAccount{cred->uid, cred->uid == 0};
  }

 private:
  // Waits until the socket is ready for events, the deadline passes or the
  // stop signal is raised.
  std::expected<void, std::string> wait_for(short events) {
    for (;;) {
      int timeout = -1;
      if (deadline_) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::unexpected(std::string(kTimedOut));
        timeout = static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX));
      }
      if (stop_ && stop_->requested()) return std::unexpected(std::string(kStopRequested));
      pollfd fds[2] = {{fd_.get(), events, 0}, {stop_ ? static_cast<int>(stop_->native()) : -1, POLLIN, 0}};
      const int ready = ::poll(fds, stop_ && stop_->native() >= 0 ? 2 : 1, timeout);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return std::unexpected("poll: " + last_errno_text());
      }
      if (stop_ && stop_->requested()) return std::unexpected(std::string(kStopRequested));
      // An error or hang-up is reported by the recv or send that follows.
      if (fds[0].revents != 0) return {};
    }
  }

  Fd fd_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  StopSignal* stop_ = nullptr;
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

std::expected<std::unique_ptr<PipeListener>, std::string> listen_pipe(const std::string& address,
                                                                      std::optional<std::uint32_t> client_account) {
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
  {
    // Bound with no access for anyone, then opened to its owner alone: no
    // other account can connect in between, whatever the umask.
    const mode_t old_mask = ::umask(0777);
    const int bound = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr);
    const int bind_errno = errno;
    ::umask(old_mask);
    if (bound != 0) return std::unexpected("bind " + address + ": " + errno_text(bind_errno));
  }
  // Root and the account the helper serves may connect (root needs no
  // permission bits); the server still checks every peer's user id.
  const bool hand_over = client_account && *client_account != ::geteuid() && ::geteuid() == 0;
  if ((hand_over && ::lchown(address.c_str(), *client_account, 0) != 0) || ::chmod(address.c_str(), 0600) != 0 ||
      ::lstat(address.c_str(), &st) != 0) {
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
                                                                        std::chrono::milliseconds busy_wait) {
  // The kernel queues clients in the listen backlog while the server is
  // busy; only a full backlog (EAGAIN on a non-blocking connect) is waited
  // out, for at most busy_wait.
  auto addr = socket_address(address);
  if (!addr) return std::unexpected(addr.error());
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return std::unexpected("socket: " + last_errno_text());
  const auto deadline = std::chrono::steady_clock::now() + busy_wait;
  for (;;) {
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) break;
    if (errno == EISCONN) break;  // an interrupted connect that completed meanwhile
    if (errno == EINTR) continue;
    if (errno == EAGAIN && std::chrono::steady_clock::now() < deadline) {
      ::poll(nullptr, 0, 10);
      continue;
    }
    if (errno == EAGAIN) return std::unexpected(std::string(kHelperBusy));
    if (errno == ENOENT || errno == ECONNREFUSED) return std::unexpected(std::string(kHelperNotRunning));
    return std::unexpected("connect pipe: " + last_errno_text());
  }
  // Only root or the caller's own account may serve the policy: anyone
  // else could have taken a socket path left free and answer in the
  // helper's name.
  auto cred = peer_credentials(fd.get());
  if (!cred) return std::unexpected(cred.error());
  if (cred->uid != 0 && cred->uid != ::geteuid()) {
    return std::unexpected("helper pipe served by an untrusted account: user id " + std::to_string(cred->uid));
  }
  return std::make_unique<SocketConnection>(std::move(fd));
}

std::optional<std::uint32_t> current_user_id() { return ::geteuid(); }

std::optional<std::uint32_t> invoking_user_id() {
  if (::geteuid() != 0) return std::nullopt;
  for (const char* name : {"PKEXEC_UID", "SUDO_UID"}) {
    const char* value = std::getenv(name);
    if (!value || !*value) continue;
    char* end = nullptr;
    errno = 0;
    const unsigned long uid = std::strtoul(value, &end, 10);
    if (errno != 0 || *end != '\0' || *value == '-' || *value == '+' || uid > 0xFFFFFFFEul) continue;
    if (uid != 0) return static_cast<std::uint32_t>(uid);
  }
  return std::nullopt;
}

}  // namespace pelvorn::platform
