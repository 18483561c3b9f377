/*
 * Pins the wire format, four little-endian length bytes and then the payload, and the loops that
 * move it over a stream. read_frame() gives back header and payload together, frame_payload()
 * takes such a frame apart, frame_json() builds one and pipe_write_all() sends bytes out. The fake
 * streams can hand over or accept a few bytes at a time, because one call on a pipe need not move
 * everything.
 */
#include "ipc/frame.hpp"

#include <gtest/gtest.h>

#include "fakes/fake_byte_stream.hpp"

namespace pelvorn::ipc {
namespace {

using testing::FakeByteStream;
using testing::le32_bytes;

// The declared and the real length are set apart, so a frame can lie about itself:
// with_payload(10, 6) is 10 bytes long, declares 10 bytes of payload and holds 6.
Bytes with_payload(std::uint32_t declared, std::size_t actual) {
  Bytes b(4 + actual, 'x');
  const Bytes header = le32_bytes(declared);
  std::copy(header.begin(), header.end(), b.begin());
  return b;
}

TEST(ReadFrame, ReadsHeaderAndPayloadAcrossShortReads) {
  FakeByteStream pipe;
  pipe.input = with_payload(5, 5);
  pipe.input.push_back('!');  // belongs to nobody: a frame ends after its payload
  pipe.chunk = 1;
  auto frame = read_frame(pipe);
  ASSERT_TRUE(frame) << frame.error();
  EXPECT_EQ(*frame, with_payload(5, 5));
  EXPECT_EQ(pipe.read_pos, 9u);
}

TEST(ReadFrame, AcceptsExactlyTheLimitAndRefusesOneByteMoreBeforeReadingIt) {
  FakeByteStream at_limit;
  at_limit.input = with_payload(kMaxFramePayload, kMaxFramePayload);
  auto frame = read_frame(at_limit);
  ASSERT_TRUE(frame) << frame.error();
  EXPECT_EQ(frame->size(), 4u + kMaxFramePayload);

  // The largest 32-bit value also tests the arithmetic: adding the 4 header bytes in 32 bits would
  // wrap to 3 and look small. The 16 bytes are there so that reading on would show in read_pos.
  for (std::uint32_t declared : {kMaxFramePayload + 1, 0xFFFFFFFFu}) {
    FakeByteStream over;
    over.input = with_payload(declared, 16);
    auto refused = read_frame(over);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "IPC response too large");
    EXPECT_EQ(over.read_pos, 4u) << "no payload byte may be read";
  }
}

// Serves a frame that declares the largest payload but holds only `sent`
// bytes of it, then ends; records the largest buffer it was asked to fill.
class TricklingStream final : public platform::ByteStream {
 public:
  explicit TricklingStream(std::size_t sent) : input_(with_payload(kMaxFramePayload, sent)) {}
  std::expected<std::size_t, std::string> read_some(std::span<std::uint8_t> dest) override {
    largest_read = std::max(largest_read, dest.size());
    // Hands over at most 4096 bytes a call. Once the input is used up n is 0, which the reader
    // takes for a closed pipe. largest_read is noted before this cap, so it shows the caller's
    // whole buffer.
    const std::size_t n = std::min({dest.size(), std::size_t{4096}, input_.size() - pos_});
    std::copy_n(input_.begin() + static_cast<std::ptrdiff_t>(pos_), n, dest.begin());
    pos_ += n;
    return n;
  }
  std::expected<std::size_t, std::string> write_some(std::span<const std::uint8_t> src) override { return src.size(); }
  std::size_t largest_read = 0;

 private:
  Bytes input_;
  std::size_t pos_ = 0;
};

TEST(ReadFrame, BufferGrowsWithWhatArrivesNotWithTheDeclaredLength) {
  for (const std::size_t sent : {std::size_t{0}, std::size_t{10}, std::size_t{100'000}, std::size_t{3'000'000}}) {
    TricklingStream pipe(sent);
    auto frame = read_frame(pipe);
    ASSERT_FALSE(frame);
    EXPECT_EQ(frame.error(), "pipe closed while reading");
    // With nothing sent the bound is kFrameFirstRead: a header alone must not make the reader ask
    // for the kMaxFramePayload bytes it declares.
    EXPECT_LE(pipe.largest_read, std::max(kFrameFirstRead, sent)) << sent << " payload bytes sent";
  }
}

TEST(ReadFrame, EmptyPayloadIsAFrameOfItsHeader) {
  FakeByteStream pipe;
  pipe.input = le32_bytes(0);
  auto frame = read_frame(pipe);
  ASSERT_TRUE(frame);
  EXPECT_EQ(*frame, le32_bytes(0));
}

TEST(ReadFrame, ReportsPeerCloseAndReadErrors) {
  struct Case {
    Bytes input;
    std::optional<std::string> error;
    std::string expected;
  };
  const Case cases[] = {
      {{}, std::nullopt, "pipe closed while reading"},
      {{1, 0}, std::nullopt, "pipe closed while reading"},
      {with_payload(10, 6), std::nullopt, "pipe closed while reading"},
      {{}, "The pipe has been ended. (0x8007006D)", "ReadFile: The pipe has been ended. (0x8007006D)"},
      {with_payload(10, 6), "Connection reset by peer (errno 104)", "ReadFile: Connection reset by peer (errno 104)"},
  };
  for (const auto& c : cases) {
    FakeByteStream pipe;
    pipe.input = c.input;
    pipe.read_error = c.error;
    auto frame = read_frame(pipe);
    ASSERT_FALSE(frame);
    EXPECT_EQ(frame.error(), c.expected);
  }
}

TEST(PipeWriteAll, WritesEverythingThroughPartialWrites) {
  FakeByteStream pipe;
  // The 14 bytes go out in five writes, the last of 2 bytes.
  pipe.write_chunk = 3;
  const Bytes data = with_payload(10, 10);
  ASSERT_TRUE(pipe_write_all(pipe, data));
  EXPECT_EQ(pipe.written, data);
}

TEST(PipeWriteAll, ReportsNoProgressAndFailures) {
  FakeByteStream stuck;
  // A write that takes nothing must end the loop with an error, or it would go round forever.
  stuck.write_chunk = 0;
  const Bytes data{1, 2, 3};
  EXPECT_EQ(pipe_write_all(stuck, data).error(), "WriteFile wrote 0 bytes");

  FakeByteStream broken;
  broken.write_error = "Broken pipe (errno 32)";
  EXPECT_EQ(pipe_write_all(broken, data).error(), "WriteFile: Broken pipe (errno 32)");

  FakeByteStream untouched;
  untouched.write_chunk = 0;
  EXPECT_TRUE(pipe_write_all(untouched, {})) << "nothing to write is not a stuck write";
}

TEST(FrameJson, PrefixesTheLittleEndianLength) {
  auto frame = frame_json("{\"ok\":true}");
  ASSERT_TRUE(frame);
  Bytes expected = le32_bytes(11);
  for (char c : std::string("{\"ok\":true}")) expected.push_back(static_cast<std::uint8_t>(c));
  EXPECT_EQ(*frame, expected);

  // The length has three different low bytes, so a swapped byte order cannot go unnoticed.
  std::string big(0x010203, ' ');
  auto large = frame_json(big);
  ASSERT_TRUE(large);
  EXPECT_EQ(Bytes(large->begin(), large->begin() + 4), (Bytes{0x03, 0x02, 0x01, 0x00}));
}

TEST(FramePayload, SplitsOffTheDeclaredPayload) {
  struct Case {
    Bytes frame;
    std::expected<std::string, std::string> expected;
  };
  // 0xFFFFFFFF plus the 4 header bytes wraps to 3 in 32 bits, less than the 6 bytes that frame
  // holds, so a check that adds that way would let it through.
  const Case cases[] = {
      {{}, std::unexpected("IPC frame too short")},
      {{3, 0, 0}, std::unexpected("IPC frame too short")},
      {with_payload(10, 6), std::unexpected("IPC frame truncated")},
      {with_payload(0xFFFFFFFF, 2), std::unexpected("IPC frame truncated")},
      {le32_bytes(0), std::string()},
      {with_payload(2, 2), std::string("xx")},
      {with_payload(2, 5), std::string("xx")},  // bytes after the payload are not looked at
  };
  for (const auto& c : cases) {
    auto payload = frame_payload(c.frame);
    if (c.expected) {
      ASSERT_TRUE(payload) << payload.error();
      EXPECT_EQ(*payload, *c.expected);
    } else {
      ASSERT_FALSE(payload);
      EXPECT_EQ(payload.error(), c.expected.error());
    }
  }
}

}  // namespace
}  // namespace pelvorn::ipc
