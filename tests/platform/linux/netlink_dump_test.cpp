// The end of a netlink dump: NLMSG_DONE and NLMSG_ERROR with the codes the
// kernel sends, and codes it never sends, which must still give an errno.

#include "platform/linux/netlink_dump.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

namespace pelvorn::platform::linux_netlink {
namespace {

// One message of `type` whose body starts with `code` (an NLMSG_DONE's int,
// or an nlmsgerr's error with a zeroed copy of the request).
std::vector<char> ending(std::uint16_t type, int code) {
  const std::size_t body = type == NLMSG_ERROR ? sizeof(nlmsgerr) : sizeof(int);
  std::vector<char> out(NLMSG_SPACE(body));
  nlmsghdr h{};
  h.nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(body));
  h.nlmsg_type = type;
  std::memcpy(out.data(), &h, sizeof h);
  std::memcpy(out.data() + NLMSG_HDRLEN, &code, sizeof code);
  return out;
}

TEST(NetlinkBatch, TheEndOfADumpGivesTheKernelsErrnoOrEio) {
  const struct {
    std::uint16_t type;
    int code;
    Batch batch;
    int err;
  } cases[] = {
      {NLMSG_DONE, 0, Batch::done, 0},           {NLMSG_DONE, 5, Batch::done, 0},
      {NLMSG_DONE, -ENOBUFS, Batch::failed, ENOBUFS}, {NLMSG_DONE, -4095, Batch::failed, 4095},
      {NLMSG_DONE, -4096, Batch::failed, EIO},   {NLMSG_DONE, INT_MIN, Batch::failed, EIO},
      {NLMSG_ERROR, -EPERM, Batch::failed, EPERM}, {NLMSG_ERROR, INT_MIN, Batch::failed, EIO},
      {NLMSG_ERROR, 0, Batch::failed, EIO},
  };
  for (const auto& c : cases) {
    std::vector<char> data = ending(c.type, c.code);
    // Aligned as recv gives it.
    alignas(nlmsghdr) char buffer[64] = {};
    std::memcpy(buffer, data.data(), data.size());
    int err = 0;
    int messages = 0;
    const Batch b = walk_batch(buffer, data.size(), [&](const nlmsghdr&) { ++messages; }, err);
    EXPECT_EQ(b, c.batch) << c.type << " " << c.code;
    EXPECT_EQ(err, c.err) << c.type << " " << c.code;
    EXPECT_EQ(messages, 0);
  }
}

// A batch whose last message is not padded to the alignment: the walk ends
// with it and reads nothing past the batch (here, an error message that
// lies just beyond it).
TEST(NetlinkBatch, AnUnpaddedLastMessageEndsTheWalk) {
  alignas(nlmsghdr) char buffer[64] = {};
  nlmsghdr h{};
  h.nlmsg_len = NLMSG_HDRLEN + 2;  // 18 bytes, padded to 20
  h.nlmsg_type = 100;
  std::memcpy(buffer, &h, sizeof h);
  const std::vector<char> beyond = ending(NLMSG_DONE, -EPERM);
  std::memcpy(buffer + NLMSG_ALIGN(h.nlmsg_len), beyond.data(), beyond.size());
  int err = 0;
  int messages = 0;
  EXPECT_EQ(walk_batch(buffer, h.nlmsg_len, [&](const nlmsghdr&) { ++messages; }, err), Batch::more);
  EXPECT_EQ(messages, 1);
  EXPECT_EQ(err, 0);
}

}  // namespace
}  // namespace pelvorn::platform::linux_netlink
