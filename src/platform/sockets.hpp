#pragma once
// Small blocking TCP client and the UDP route probe, over BSD sockets on
// Linux and Winsock on Windows.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace pelvorn::platform {

class TcpStream {
 public:
  // Resolves `host` with `port` through the system resolver and connects to
  // the first IPv4 address of the answer (IPv6 answers are skipped), giving
  // up after `connect_timeout`. Then sets read and write time-outs of
  // `io_timeout` (a failure to set them is ignored).
  static std::expected<TcpStream, std::string> connect_ipv4(const std::string& host, std::uint16_t port,
                                                            std::chrono::milliseconds connect_timeout,
                                                            std::chrono::milliseconds io_timeout);

  TcpStream(TcpStream&& other) noexcept : sock_(other.sock_) { other.sock_ = kInvalid; }
  TcpStream& operator=(TcpStream&& other) noexcept;
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;
  ~TcpStream();

  // Replaces the read and write time-outs (a failure is ignored); anything
  // under 1 ms is taken as 1 ms, since zero would mean no time-out at all.
  void set_io_timeout(std::chrono::milliseconds timeout);

  std::expected<void, std::string> write_all(std::string_view data);
  // Bytes read into buf; 0 at the end of the stream. A time-out is an error.
  std::expected<std::size_t, std::string> read_some(char* buf, std::size_t len);

 private:
  static constexpr std::intptr_t kInvalid = -1;
  explicit TcpStream(std::intptr_t sock) : sock_(sock) {}
  std::intptr_t sock_;
};

// The local address the system chooses for the route to `ipv4`:`port`,
// found by connecting a UDP socket bound to 0.0.0.0:0 (which sends nothing)
// and reading its local address, in the standard text form without port
// ("192.168.1.20", "2001:db8::1"). Read and write time-outs of `timeout` are
// set on the socket (failures ignored). Absent on any failure.
std::optional<std::string> udp_route_local_address(const std::string& ipv4, std::uint16_t port,
                                                   std::chrono::milliseconds timeout);

}  // namespace pelvorn::platform
