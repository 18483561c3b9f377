/*
 * Opens IPv4 TCP connections and moves bytes over them with blocking calls that carry send and
 * receive timeouts. The connect itself runs non-blocking and is awaited with poll, so it can have
 * a timeout of its own. Failures come back as text that names the step and gives the system's
 * message. A new descriptor sits in a guard until each setup step has passed, then moves to a
 * TcpStream, which closes it. The UDP route probe is shared code that gets its Linux socket calls
 * from here.
 */
#include "platform/sockets.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/sockets_common.hpp"

namespace pelvorn::platform {

namespace {

std::string errno_text(const char* what, int err) { return std::string(what) + ": " + std::strerror(err); }

// Splits t into whole seconds and the rest in microseconds: 1500 ms becomes 1 s and 500000 us. The
// kernel reads a zero timeval as "wait without limit".
void set_timeouts(int fd, std::chrono::milliseconds t) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(t.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((t.count() % 1000) * 1000);
  (void)setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  (void)setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

struct FdGuard {
  int fd;
  ~FdGuard() {
    if (fd >= 0) ::close(fd);
  }
  // Leaves -1 behind, so the destructor closes nothing once the descriptor has a new owner.
  int release() { return std::exchange(fd, -1); }
};

// The calls of the shared route probe (sockets_common.hpp).
struct UdpCalls {
  using Socket = int;
  using AddressLength = socklen_t;
  static constexpr int kInvalid = -1;
  static int open_udp() { return ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); }
  static void close(int fd) { ::close(fd); }
  static void set_timeouts(int fd, std::chrono::milliseconds t) { platform::set_timeouts(fd, t); }
};

}  // namespace

std::expected<TcpStream, std::string> TcpStream::connect_ipv4(const std::string& host, std::uint16_t port,
                                                              std::chrono::milliseconds connect_timeout,
                                                              std::chrono::milliseconds io_timeout) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  const std::string service = std::to_string(port);
  if (const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &res); rc != 0) {
    return std::unexpected(std::string("resolve ") + host + ": " + gai_strerror(rc));
  }
  // The address is held by value, so the resolver's list can be freed before the result is looked
  // at.
  const std::optional<sockaddr_in> found = sockets_common::first_ipv4(res);
  freeaddrinfo(res);
  if (!found) return std::unexpected("resolve " + host + ": no IPv4 address");
  const sockaddr_in addr = *found;

  FdGuard fd{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  if (fd.fd < 0) return std::unexpected(errno_text("socket", errno));
  const int flags = fcntl(fd.fd, F_GETFL, 0);
  if (flags < 0 || fcntl(fd.fd, F_SETFL, flags | O_NONBLOCK) < 0) return std::unexpected(errno_text("fcntl", errno));
  if (::connect(fd.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    // EINPROGRESS is the normal answer of a non-blocking connect: the handshake goes on and poll
    // waits for its end.
    if (errno != EINPROGRESS) return std::unexpected(errno_text("connect", errno));
    pollfd p{fd.fd, POLLOUT, 0};
    int rc;
    do {
      rc = ::poll(&p, 1, static_cast<int>(connect_timeout.count()));
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) return std::unexpected(std::string("connect: timed out"));
    if (rc < 0) return std::unexpected(errno_text("poll", errno));
    // Writability only says that the attempt has ended, well or badly. SO_ERROR holds the outcome,
    // such as ECONNREFUSED, and errno is not set by it.
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return std::unexpected(errno_text("getsockopt", errno));
    if (err != 0) return std::unexpected(errno_text("connect", err));
  }
  // Back to blocking mode: the send and receive timeouts only matter for calls that may block.
  if (fcntl(fd.fd, F_SETFL, flags) < 0) return std::unexpected(errno_text("fcntl", errno));
  set_timeouts(fd.fd, io_timeout);
  return TcpStream(fd.release());
}

TcpStream& TcpStream::operator=(TcpStream&& other) noexcept {
  if (this != &other) {
    // The socket held so far is closed before the other's is taken over; the source is left with
    // kInvalid, so its destructor closes nothing.
    if (sock_ != kInvalid) ::close(static_cast<int>(sock_));
    sock_ = std::exchange(other.sock_, kInvalid);
  }
  return *this;
}

TcpStream::~TcpStream() {
  if (sock_ != kInvalid) ::close(static_cast<int>(sock_));
}

void TcpStream::set_io_timeout(std::chrono::milliseconds timeout) {
  // The floor of 1 ms keeps a zero or negative timeout from turning into an unlimited wait.
  set_timeouts(static_cast<int>(sock_), std::max(timeout, std::chrono::milliseconds(1)));
}

std::expected<void, std::string> TcpStream::write_all(std::string_view data) {
  while (!data.empty()) {
    // send may take only part of the data, so the loop drops what went out and sends the rest.
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that would end the
    // process.
    const ssize_t n = ::send(static_cast<int>(sock_), data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(errno_text("send", errno));
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<std::size_t, std::string> TcpStream::read_some(char* buf, std::size_t len) {
  for (;;) {
    const ssize_t n = ::recv(static_cast<int>(sock_), buf, len, 0);
    // Zero is passed on as success: for a non-empty buffer it means that the peer has finished
    // sending.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(errno_text("recv", errno));
  }
}

std::optional<std::string> udp_route_local_address(const std::string& ipv4, std::uint16_t port,
                                                   std::chrono::milliseconds timeout) {
  return sockets_common::udp_route_local_address<UdpCalls>(ipv4, port, timeout);
}

}  // namespace pelvorn::platform
