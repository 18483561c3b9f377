/*
 * Blocking TCP streams with timeouts over Winsock, and the socket calls for the shared UDP route
 * probe. TcpStream::connect_ipv4 resolves the host, connects in non-blocking mode so that the wait
 * can be bounded, then switches back to blocking for write_all and read_some. A SocketGuard owns
 * the socket until it is handed to the TcpStream, which closes it from then on. Both ways to a
 * socket, connect_ipv4 and udp_route_local_address, go through winsock_ready first.
 */
#include "platform/sockets.hpp"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on

#include <cstring>
#include <algorithm>
#include <utility>

#include "platform/sockets_common.hpp"
#include "platform/windows/system_error.hpp"

namespace pelvorn::platform {

namespace {

// Winsock is started once for the process and left running.
bool winsock_ready() {
  // A local static is initialised once even when several threads arrive together. A failed start
  // is remembered too and not tried again.
  static const bool ready = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

// Winsock codes share the Win32 error numbering, so the system's message table covers them.
std::string wsa_text(const char* what, int err) {
  return std::string(what) + ": " + windows::win32_error_text(static_cast<DWORD>(err));
}

void set_timeouts(SOCKET s, std::chrono::milliseconds t) {
  // Winsock takes these timeouts as a DWORD of milliseconds, not as a timeval, and reads 0 as no
  // timeout at all.
  const DWORD ms = static_cast<DWORD>(t.count());
  (void)setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
  (void)setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}

// Closes the socket on each early return of connect_ipv4. The error text is built before the
// destructor runs, so closesocket cannot disturb WSAGetLastError().
struct SocketGuard {
  SOCKET s;
  ~SocketGuard() {
    if (s != INVALID_SOCKET) closesocket(s);
  }
  SOCKET release() { return std::exchange(s, INVALID_SOCKET); }
};

// The calls of the shared route probe (sockets_common.hpp).
struct UdpCalls {
  using Socket = SOCKET;
  using AddressLength = int;
  static constexpr SOCKET kInvalid = INVALID_SOCKET;
  static SOCKET open_udp() { return socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP); }
  static void close(SOCKET s) { closesocket(s); }
  // The platform:: qualifier is needed: a plain set_timeouts would find this member and call
  // itself.
  static void set_timeouts(SOCKET s, std::chrono::milliseconds t) { platform::set_timeouts(s, t); }
};

}  // namespace

std::expected<TcpStream, std::string> TcpStream::connect_ipv4(const std::string& host, std::uint16_t port,
                                                              std::chrono::milliseconds connect_timeout,
                                                              std::chrono::milliseconds io_timeout) {
  if (!winsock_ready()) return std::unexpected(std::string("WSAStartup failed"));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  const std::string service = std::to_string(port);
  if (const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &res); rc != 0) {
    return std::unexpected(wsa_text(("resolve " + host).c_str(), rc));
  }
  // The address is copied out, so the list can be freed before the check and no path leaks it.
  const std::optional<sockaddr_in> found = sockets_common::first_ipv4(res);
  freeaddrinfo(res);
  if (!found) return std::unexpected("resolve " + host + ": no IPv4 address");
  const sockaddr_in addr = *found;

  SocketGuard s{socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)};
  if (s.s == INVALID_SOCKET) return std::unexpected(wsa_text("socket", WSAGetLastError()));
  u_long nonblocking = 1;
  if (ioctlsocket(s.s, FIONBIO, &nonblocking) != 0) return std::unexpected(wsa_text("ioctlsocket", WSAGetLastError()));
  if (connect(s.s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    const int err = WSAGetLastError();
    // WSAEWOULDBLOCK means that the connection is under way; other codes are final.
    if (err != WSAEWOULDBLOCK) return std::unexpected(wsa_text("connect", err));
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s.s, &writable);
    // Winsock reports a failed connect through the except set, not the write set. Without it a
    // refused connection would look like a timeout.
    FD_SET(s.s, &failed);
    timeval tv{};
    // Splits the milliseconds: 2500 becomes 2 seconds and 500000 microseconds.
    tv.tv_sec = static_cast<long>(connect_timeout.count() / 1000);
    tv.tv_usec = static_cast<long>((connect_timeout.count() % 1000) * 1000);
    const int rc = select(0, nullptr, &writable, &failed, &tv);
    if (rc == 0) return std::unexpected(std::string("connect: timed out"));
    if (rc == SOCKET_ERROR) return std::unexpected(wsa_text("select", WSAGetLastError()));
    int so_error = 0;
    int len = sizeof so_error;
    if (getsockopt(s.s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error), &len) != 0) {
      return std::unexpected(wsa_text("getsockopt", WSAGetLastError()));
    }
    // The except set may be marked while SO_ERROR reads 0; WSAECONNREFUSED then stands in, so that
    // the text does not report success.
    if (so_error != 0 || FD_ISSET(s.s, &failed)) return std::unexpected(wsa_text("connect", so_error ? so_error : WSAECONNREFUSED));
  }
  nonblocking = 0;
  if (ioctlsocket(s.s, FIONBIO, &nonblocking) != 0) return std::unexpected(wsa_text("ioctlsocket", WSAGetLastError()));
  set_timeouts(s.s, io_timeout);
  // release() leaves INVALID_SOCKET in the guard, so its destructor does not close the socket that
  // the stream now owns.
  return TcpStream(static_cast<std::intptr_t>(s.release()));
}

TcpStream& TcpStream::operator=(TcpStream&& other) noexcept {
  // Moving a stream onto itself must not close its socket. Otherwise the old socket is closed and
  // other is left with kInvalid, which its destructor skips.
  if (this != &other) {
    if (sock_ != kInvalid) closesocket(static_cast<SOCKET>(sock_));
    sock_ = std::exchange(other.sock_, kInvalid);
  }
  return *this;
}

TcpStream::~TcpStream() {
  if (sock_ != kInvalid) closesocket(static_cast<SOCKET>(sock_));
}

void TcpStream::set_io_timeout(std::chrono::milliseconds timeout) {
  // Raised to at least 1 ms, since 0 would mean waiting without end and a negative count would
  // wrap to a huge DWORD.
  set_timeouts(static_cast<SOCKET>(sock_), std::max(timeout, std::chrono::milliseconds(1)));
}

// Repeats send until the whole view is taken, as one call may accept less than offered. After an
// error part of the data may already have gone out, and the caller is not told how much.
std::expected<void, std::string> TcpStream::write_all(std::string_view data) {
  while (!data.empty()) {
    // send takes an int length. Pieces of at most 1 MiB keep the cast in range: 2.5 MiB goes out
    // in at least three calls.
    const int chunk = static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20));
    const int n = send(static_cast<SOCKET>(sock_), data.data(), chunk, 0);
    if (n == SOCKET_ERROR || n == 0) return std::unexpected(wsa_text("send", WSAGetLastError()));
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Does a single recv, so fewer than len bytes is normal. With a non-zero len, a result of 0 means
// that the peer has closed its sending side.
std::expected<std::size_t, std::string> TcpStream::read_some(char* buf, std::size_t len) {
  const int n = recv(static_cast<SOCKET>(sock_), buf, static_cast<int>(std::min<std::size_t>(len, 1 << 20)), 0);
  if (n == SOCKET_ERROR) return std::unexpected(wsa_text("recv", WSAGetLastError()));
  return static_cast<std::size_t>(n);
}

std::optional<std::string> udp_route_local_address(const std::string& ipv4, std::uint16_t port,
                                                   std::chrono::milliseconds timeout) {
  if (!winsock_ready()) return std::nullopt;
  return sockets_common::udp_route_local_address<UdpCalls>(ipv4, port, timeout);
}

}  // namespace pelvorn::platform
