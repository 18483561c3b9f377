/*
 * Spells a digest as text, two digits per byte with leading zeros kept: 0x0a becomes "0a".
 */
#include "platform/sha256.hpp"

namespace pelvorn::platform {

std::string hex_digest(const Sha256::Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(digest.size() * 2);
  for (const std::uint8_t b : digest) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0f]);
  }
  return out;
}

}  // namespace pelvorn::platform
