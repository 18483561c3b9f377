#pragma once
// One netlink dump (Linux only): a request sent on a socket of a netlink
// family and every message of its answer, batch by batch, up to
// NLMSG_DONE; on a socket of its own, or on one kept for dump after dump.

#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace pelvorn::platform::linux_netlink {

// A dump request: the netlink header (its length, `type`, request and dump
// flags, sequence 1) and a zeroed body for the caller to fill.
template <class Body>
struct DumpRequest {
  nlmsghdr header;
  Body body;
};

template <class Body>
DumpRequest<Body> dump_request(std::uint16_t type) {
  DumpRequest<Body> request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = type;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = 1;
  return request;
}

// What one received batch of a dump said: more to come, the end, or the
// kernel's error.
enum class Batch { more, done, failed };

// The errno of a negative code the kernel sent; a code outside errno's
// range (the kernel's are -1 to -4095) is EIO, never negated as it is
// (-INT_MIN does not exist).
inline int kernel_error(int code) { return code < 0 && code >= -4095 ? -code : EIO; }

// Hands each message of one batch (its header included) other than
// NLMSG_DONE and NLMSG_ERROR to `message`. NLMSG_DONE ends the dump, and
// fails it when it carries a negative code; NLMSG_ERROR fails it. `err`
// then holds the kernel's error code (EIO when it gave none or one that is
// no errno).
// NLMSG_NEXT, except that a last message without its padding in the batch
// ends the walk: NLMSG_NEXT would take the padding from `len`, wrap it
// round and go on reading past the batch.
inline const nlmsghdr* next_message(const nlmsghdr* h, std::size_t& len) {
  const std::size_t step = NLMSG_ALIGN(h->nlmsg_len);
  if (step > len) {
    len = 0;
    return h;
  }
  len -= step;
  return reinterpret_cast<const nlmsghdr*>(reinterpret_cast<const char*>(h) + step);
}

template <class Message>
Batch walk_batch(const char* data, std::size_t len, Message&& message, int& err) {
  for (auto* h = reinterpret_cast<const nlmsghdr*>(data); NLMSG_OK(h, len); h = next_message(h, len)) {
    if (h->nlmsg_type == NLMSG_DONE) {
      if (h->nlmsg_len >= NLMSG_LENGTH(sizeof(int))) {
        int code;
        std::memcpy(&code, NLMSG_DATA(h), sizeof code);
        if (code < 0) {
          err = kernel_error(code);
          return Batch::failed;
        }
      }
      return Batch::done;
    }
    if (h->nlmsg_type == NLMSG_ERROR) {
      err = EIO;
      if (h->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
        nlmsgerr e;
        std::memcpy(&e, NLMSG_DATA(h), sizeof e);
        if (e.error < 0) err = kernel_error(e.error);
      }
      return Batch::failed;
    }
    message(*h);
  }
  return Batch::more;
}

// A socket of one netlink family for dump after dump, one at a time (its
// owner serialises them). It joins no multicast group, so nothing but the
// answers to its own requests arrives on it; a dump that fails closes it,
// so no rest of a broken answer is read by the next dump, which opens a
// new one. A program that dumps every few seconds saves the opening and
// closing of a socket and the answer buffer each time.
class DumpSocket {
 public:
  explicit DumpSocket(int protocol) : protocol_(protocol) {}
  DumpSocket(const DumpSocket&) = delete;
  DumpSocket& operator=(const DumpSocket&) = delete;
  ~DumpSocket() { drop(); }

  // Sends `request` (a whole netlink message) and hands every message of
  // the answer to `message`. Errors name the dump (`name`): "<name>: ...",
  // "<name> send: ...", "<name> receive: ...".
  template <class Message>
  std::expected<void, std::string> dump(std::string_view name, const void* request, std::size_t length,
                                        Message&& message) {
    auto done = exchange(name, request, length, message);
    if (!done) drop();
    return done;
  }

 private:
  template <class Message>
  std::expected<void, std::string> exchange(std::string_view name, const void* request, std::size_t length,
                                            Message& message) {
    const auto failure = [&](std::string_view what, int err) {
      return std::unexpected(std::string(name) + std::string(what) + ": " + std::strerror(err));
    };
    if (fd_ < 0) {
      fd_ = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, protocol_);
      if (fd_ < 0) return failure("", errno);
    }
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    for (;;) {
      const ssize_t n = sendto(fd_, request, length, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
      if (n >= 0) break;
      if (errno != EINTR) return failure(" send", errno);
    }
    // The kernel fills at most about 32 KiB per batch.
    if (buffer_.empty()) buffer_.resize(64 * 1024);
    for (;;) {
      const ssize_t n = recv(fd_, buffer_.data(), buffer_.size(), 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        return failure(" receive", errno);
      }
      if (n == 0) return std::unexpected(std::string(name) + " receive: the dump ended early");
      int err = 0;
      switch (walk_batch(buffer_.data(), static_cast<std::size_t>(n), message, err)) {
        case Batch::more: break;
        case Batch::done: return {};
        case Batch::failed: return failure("", err);
      }
    }
  }

  void drop() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  int protocol_;
  int fd_ = -1;
  std::vector<char> buffer_;
};

// One dump on a new socket of `protocol`, closed when it ends (see
// DumpSocket::dump).
template <class Message>
std::expected<void, std::string> dump(int protocol, std::string_view name, const void* request, std::size_t length,
                                      Message&& message) {
  DumpSocket socket(protocol);
  return socket.dump(name, request, length, message);
}

}  // namespace pelvorn::platform::linux_netlink
