/*
 * Hashes known messages and compares the hex digests, feeding each message in pieces of several
 * sizes to show that the split does not affect the result.
 */
#include "platform/sha256.hpp"

#include <gtest/gtest.h>

namespace pelvorn::platform {
namespace {

std::string digest_in_pieces(std::string_view data, std::size_t piece) {
  Sha256 h;
  for (std::size_t i = 0; i < data.size(); i += piece) h.update(data.substr(i, piece));
  return hex_digest(h.finish());
}

TEST(Sha256, KnownDigestsWhateverThePieces) {
  const std::string million(1'000'000, 'a');
  const std::pair<std::string_view, const char*> cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& [data, hex] : cases) {
    // 63 is one short of the 64-byte block, so piece ends drift across block ends: the million
    // bytes take 15,874 updates, the last of one byte. Size plus one passes the message in a
    // single update.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{63}, std::size_t{4096}, data.size() + 1}) {
      if (piece == 1 && data.size() > 1000) continue;
      EXPECT_EQ(digest_in_pieces(data, piece), hex) << data.size() << " bytes in pieces of " << piece;
    }
  }
}

}  // namespace
}  // namespace pelvorn::platform
