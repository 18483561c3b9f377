#pragma once
// One netlink dump (Linux only): a request sent on a fresh socket of a
// netlink family and every message of its answer, batch by batch, up to
// NLMSG_DONE.

#include <linux/netlink.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/unique_fd.hpp"

namespace pelvorn::platform::linux_netlink {

// What one received batch of a dump said: more to come, the end, or the
// kernel's error.
enum class Batch { more, done, failed };

// Hands each message of one batch (its header included) other than
// NLMSG_DONE and NLMSG_ERROR to `message`. NLMSG_DONE ends the dump, and
// fails it when it carries a negative code; NLMSG_ERROR fails it. `err`
// then holds the kernel's error code (EIO when it gave none).
template <class Message>
Batch walk_batch(const char* data, std::size_t len, Message&& message, int& err) {
  for (auto* h = reinterpret_cast<const nlmsghdr*>(data); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
    if (h->nlmsg_type == NLMSG_DONE) {
      if (h->nlmsg_len >= NLMSG_LENGTH(sizeof(int))) {
        int code;
        std::memcpy(&code, NLMSG_DATA(h), sizeof code);
        if (code < 0) {
          err = -code;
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
        if (e.error < 0) err = -e.error;
      }
      return Batch::failed;
    }
    message(*h);
  }
  return Batch::more;
}

// Sends `request` (a whole netlink message) on a new socket of `protocol`
// and hands every message of the answer to `message`. Errors name the dump
// (`name`): "<name>: ...", "<name> send: ...", "<name> receive: ...".
template <class Message>
std::expected<void, std::string> dump(int protocol, std::string_view name, const void* request, std::size_t length,
                                      Message&& message) {
  const auto failure = [&](std::string_view what, int err) {
    return std::unexpected(std::string(name) + std::string(what) + ": " + std::strerror(err));
  };
  const linux_fd::UniqueFd fd(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, protocol));
  if (fd.get() < 0) return failure("", errno);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  for (;;) {
    const ssize_t n = sendto(fd.get(), request, length, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
    if (n >= 0) break;
    if (errno != EINTR) return failure(" send", errno);
  }
  // The kernel fills at most about 32 KiB per batch.
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const ssize_t n = recv(fd.get(), buffer.data(), buffer.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure(" receive", errno);
    }
    if (n == 0) return std::unexpected(std::string(name) + " receive: the dump ended early");
    int err = 0;
    switch (walk_batch(buffer.data(), static_cast<std::size_t>(n), message, err)) {
      case Batch::more: break;
      case Batch::done: return {};
      case Batch::failed: return failure("", err);
    }
  }
}

}  // namespace pelvorn::platform::linux_netlink
