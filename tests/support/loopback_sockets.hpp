/*
 * Sets up all its sockets in the constructor, on the calling thread, and holds them open until the
 * object is destroyed. The order matters: the client needs the listener's port, and accept needs
 * the client's connection. Ports are chosen by the system and read back from the sockets, so tests
 * can look for the exact numbers. A failed system call throws.
 */
#pragma once
// Loopback sockets for tests that look for them in the system's tables
// (POSIX only): a listener, a connected pair on it and a bound UDP socket.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace pelvorn::testing {

class LoopbackSockets {
 public:
  // ipv6: the sockets use ::1 instead of 127.0.0.1.
  explicit LoopbackSockets(bool ipv6 = false) : ipv6_(ipv6) {
    listener_ = open(SOCK_STREAM);
    bind_loopback(listener_);
    check(::listen(listener_, 4) == 0, "listen");
    listen_port_ = port_of(listener_);
    client_ = open(SOCK_STREAM);
    sockaddr_storage to = loopback(listen_port_);
    // Returns before accept is called, because the system completes the connection and queues it
    // on the listener. That is why one thread can do both ends.
    check(::connect(client_, reinterpret_cast<sockaddr*>(&to), length()) == 0, "connect");
    // The client was never bound; connecting gave it its port.
    client_port_ = port_of(client_);
    accepted_ = ::accept(listener_, nullptr, nullptr);
    check(accepted_ >= 0, "accept");
    udp_ = open(SOCK_DGRAM);
    bind_loopback(udp_);
    udp_port_ = port_of(udp_);
  }
  LoopbackSockets(const LoopbackSockets&) = delete;
  LoopbackSockets& operator=(const LoopbackSockets&) = delete;
  ~LoopbackSockets() {
    for (int fd : {udp_, accepted_, client_, listener_}) {
      if (fd >= 0) ::close(fd);
    }
  }

  std::uint16_t listen_port() const { return listen_port_; }
  std::uint16_t client_port() const { return client_port_; }
  std::uint16_t udp_port() const { return udp_port_; }
  std::string address() const { return ipv6_ ? "::1" : "127.0.0.1"; }

 private:
  // Must directly follow the system call it judges, since the message is taken from errno.
  static void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
  }
  int open(int type) {
    // SOCK_CLOEXEC keeps the descriptor out of programs started with exec, which would otherwise
    // hold the socket open too.
    const int fd = ::socket(ipv6_ ? AF_INET6 : AF_INET, type | SOCK_CLOEXEC, 0);
    check(fd >= 0, "socket");
    return fd;
  }
  sockaddr_storage loopback(std::uint16_t port) const {
    // Large enough for either family, and zeroed so that the fields not set below are 0.
    sockaddr_storage s{};
    if (ipv6_) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&s);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      a->sin6_port = htons(port);
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&s);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a->sin_port = htons(port);
    }
    return s;
  }
  // Has to agree with the family that loopback() fills in.
  socklen_t length() const { return ipv6_ ? sizeof(sockaddr_in6) : sizeof(sockaddr_in); }
  void bind_loopback(int fd) {
    // Port 0 asks the system for a free port, so there is no fixed number to clash with.
    sockaddr_storage s = loopback(0);
    check(::bind(fd, reinterpret_cast<sockaddr*>(&s), length()) == 0, "bind");
  }
  std::uint16_t port_of(int fd) const {
    sockaddr_storage s{};
    // On entry the room available; getsockname overwrites it with the size of the address.
    socklen_t n = sizeof s;
    check(::getsockname(fd, reinterpret_cast<sockaddr*>(&s), &n) == 0, "getsockname");
    return ntohs(ipv6_ ? reinterpret_cast<sockaddr_in6*>(&s)->sin6_port : reinterpret_cast<sockaddr_in*>(&s)->sin_port);
  }

  bool ipv6_;
  // -1 marks a socket not opened, which the destructor skips.
  int listener_ = -1, client_ = -1, accepted_ = -1, udp_ = -1;
  std::uint16_t listen_port_ = 0, client_port_ = 0, udp_port_ = 0;
};

}  // namespace pelvorn::testing
