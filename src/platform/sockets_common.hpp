#pragma once
// The parts of sockets.hpp written once over the calls BSD sockets and
// Winsock share (socket addresses, bind, connect, getsockname, inet_pton,
// inet_ntop). Included only by linux/sockets.cpp and windows/sockets.cpp,
// after their system headers; `Sys` names what differs:
//   Sys::Socket, Sys::kInvalid          the handle and its invalid value
//   Sys::AddressLength                  the length type of getsockname
//   Sys::open_udp()                     a UDP socket (kInvalid on failure)
//   Sys::close(s), Sys::set_timeouts(s, t)

#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace pelvorn::platform::sockets_common {

// The first IPv4 address of a resolver answer, if any.
inline std::optional<sockaddr_in> first_ipv4(const addrinfo* answer) {
  for (const addrinfo* ai = answer; ai; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
      sockaddr_in addr{};
      std::memcpy(&addr, ai->ai_addr, sizeof addr);
      return addr;
    }
  }
  return std::nullopt;
}

// udp_route_local_address of sockets.hpp.
template <class Sys>
std::optional<std::string> udp_route_local_address(const std::string& ipv4, std::uint16_t port,
                                                   std::chrono::milliseconds timeout) {
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(port);
  if (inet_pton(AF_INET, ipv4.c_str(), &remote.sin_addr) != 1) return std::nullopt;
  struct Guard {
    typename Sys::Socket s;
    ~Guard() {
      if (s != Sys::kInvalid) Sys::close(s);
    }
  } guard{Sys::open_udp()};
  if (guard.s == Sys::kInvalid) return std::nullopt;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  if (::bind(guard.s, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) return std::nullopt;
  Sys::set_timeouts(guard.s, timeout);
  if (::connect(guard.s, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) return std::nullopt;
  sockaddr_storage local{};
  typename Sys::AddressLength len = sizeof local;
  if (::getsockname(guard.s, reinterpret_cast<sockaddr*>(&local), &len) != 0) return std::nullopt;
  const void* address = nullptr;
  if (local.ss_family == AF_INET) {
    address = &reinterpret_cast<const sockaddr_in*>(&local)->sin_addr;
  } else if (local.ss_family == AF_INET6) {
    address = &reinterpret_cast<const sockaddr_in6*>(&local)->sin6_addr;
  } else {
    return std::nullopt;
  }
  char text[INET6_ADDRSTRLEN] = {};
  if (!inet_ntop(local.ss_family, address, text, sizeof text)) return std::nullopt;
  return std::string(text);
}

}  // namespace pelvorn::platform::sockets_common
