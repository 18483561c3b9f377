#pragma once
// A TCP server on 127.0.0.1 with a port of the system's choice that answers
// each connection with the next canned reply: it reads the request up to the
// first empty line, records it, writes the reply and closes (or, when the
// server holds its connections, keeps it open until the server ends, so a
// client waits for the rest). Connections beyond the replies given are
// closed at once. Used to stand in for remote
// HTTP services without touching the network.
//
// A reply is written without blocking: a client that goes away before it has
// read the whole reply (one following a redirect without its body) ends that
// reply, and the server goes on to the next connection. Wine does not wake a
// blocking send() when its client resets the connection (the socket is
// closed, the send waits on), so a blocking write there kept the server,
// and the client waiting on its next connection, stuck for good.

#ifdef _WIN32
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace pelvorn::testing {

class LoopbackServer {
 public:
#ifdef _WIN32
  using Socket = SOCKET;
  static constexpr Socket kNone = INVALID_SOCKET;
  static constexpr int kSendFlags = 0;
  static void close_socket(Socket s) { closesocket(s); }
#else
  using Socket = int;
  static constexpr Socket kNone = -1;
  // A client that already gave up gives EPIPE, not SIGPIPE.
  static constexpr int kSendFlags = MSG_NOSIGNAL;
  static void close_socket(Socket s) { ::close(s); }
#endif
  static void set_nonblocking(Socket s) {
#ifdef _WIN32
    u_long on = 1;
    ioctlsocket(s, FIONBIO, &on);
#else
    fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK);
#endif
  }
  static bool would_block() {
#ifdef _WIN32
    return WSAGetLastError() == WSAEWOULDBLOCK;
#else
    return errno == EAGAIN || errno == EWOULDBLOCK;
#endif
  }

  explicit LoopbackServer(std::vector<std::string> replies, bool hold_connections = false)
      : replies_(std::move(replies)), hold_(hold_connections) {
#ifdef _WIN32
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
#endif
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener_ == kNone) throw std::runtime_error("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener_, 8) != 0) {
      close_socket(listener_);
      throw std::runtime_error("bind/listen");
    }
    socklen_t len = sizeof addr;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  // A port on which nothing listens (bound, then released).
  static std::uint16_t unused_port() {
    LoopbackServer s({});
    return s.port();
  }

  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  ~LoopbackServer() {
    stop_ = true;
    thread_.join();
    for (Socket s : held_) close_socket(s);
    close_socket(listener_);
  }

  std::uint16_t port() const { return port_; }
  // From now on a reply goes out one byte at a time with this pause between
  // bytes (a server that trickles), until it is sent or the server ends.
  void trickle(std::chrono::milliseconds per_byte) { trickle_ms_ = per_byte.count(); }

  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Every connection accepted, answered or not.
  std::size_t connections() const { return connections_; }

 private:
  enum class Direction { read, write };

  // Whether the socket can be read (or written) within 20 ms: the server's
  // loops look at stop_ at least that often.
  static bool ready_soon(Socket s, Direction direction) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval tv{0, 20'000};
    fd_set* readable = direction == Direction::read ? &set : nullptr;
    fd_set* writable = direction == Direction::write ? &set : nullptr;
    return select(static_cast<int>(s) + 1, readable, writable, nullptr, &tv) > 0;
  }

  void serve() {
    std::size_t next = 0;
    while (!stop_) {
      if (!ready_soon(listener_, Direction::read)) continue;
      Socket client = accept(listener_, nullptr, nullptr);
      if (client == kNone) continue;
      ++connections_;
      if (next < replies_.size()) {
        std::string request = read_request(client);
        {
          std::lock_guard lock(mutex_);
          requests_.push_back(std::move(request));
        }
        send_reply(client, replies_[next++]);
        if (hold_) {
          held_.push_back(client);
          continue;
        }
      }
      close_socket(client);
    }
  }

  // Until the reply is sent, the client has gone or the server ends; a
  // full send buffer is waited on 20 ms at a time.
  void send_reply(Socket client, const std::string& reply) {
    set_nonblocking(client);
    std::size_t sent = 0;
    bool paused = false;
    while (sent < reply.size() && !stop_) {
      const long long pause = trickle_ms_;
      if (pause > 0 && sent > 0 && !paused) std::this_thread::sleep_for(std::chrono::milliseconds(pause));
      const std::size_t piece = pause > 0 ? 1 : reply.size() - sent;
      const int n = send(client, reply.data() + sent, static_cast<int>(piece), kSendFlags);
      paused = n < 0 && would_block();
      if (paused) {
        ready_soon(client, Direction::write);
        continue;
      }
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
  }

  static std::string read_request(Socket client) {
    std::string request;
    char buf[512];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
      const int n = recv(client, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
    }
    return request;
  }

  std::vector<std::string> replies_;
  bool hold_ = false;
  std::vector<Socket> held_;
  Socket listener_ = kNone;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<long long> trickle_ms_{0};
  std::atomic<std::size_t> connections_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace pelvorn::testing
