// Fuzzes the helper's streaming read of one request frame, as any local
// process that reaches the pipe can send one: the input is served in
// pieces of a size the first byte picks, and may end in a read error. A
// frame that reads holds exactly its header and declared payload, and never
// more bytes than were sent.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "ipc/frame.hpp"
#include "ipc/messages.hpp"

namespace {

class PieceStream final : public pelvorn::platform::ByteStream {
 public:
  PieceStream(std::span<const std::uint8_t> data, std::size_t piece, bool fail_at_end)
      : data_(data), piece_(piece), fail_at_end_(fail_at_end) {}
  std::expected<std::size_t, std::string> read_some(std::span<std::uint8_t> dest) override {
    if (pos_ == data_.size() && fail_at_end_) return std::unexpected(std::string("broken"));
    const std::size_t n = std::min({dest.size(), piece_, data_.size() - pos_});
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(pos_), n, dest.begin());
    pos_ += n;
    return n;
  }
  std::expected<std::size_t, std::string> write_some(std::span<const std::uint8_t> src) override { return src.size(); }
  std::size_t consumed() const { return pos_; }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t piece_;
  bool fail_at_end_;
  std::size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelvorn::ipc;
  if (size == 0) return 0;
  PieceStream stream(std::span(data + 1, size - 1), (data[0] & 0x3F) + 1, (data[0] & 0x40) != 0);
  auto frame = read_frame(stream);
  if (!frame) return 0;
  auto payload = frame_payload(*frame);
  if (!payload || frame->size() != 4 + payload->size() || frame->size() != stream.consumed()) __builtin_trap();
  (void)decode_frame<HelperRequest>(*frame);
  return 0;
}
