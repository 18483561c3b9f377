#pragma once
// Incremental SHA-256 from the system's cryptography: OpenSSL's libcrypto
// on Linux, CNG (BCrypt) on Windows.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace pelvorn::platform {

class Sha256 {
 public:
  using Digest = std::array<std::uint8_t, 32>;

  Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();

  void update(std::string_view bytes);
  // The digest of everything fed so far; the object is spent afterwards.
  Digest finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// 64 lower-case hexadecimal digits, high nibble first.
std::string hex_digest(const Sha256::Digest& digest);

}  // namespace pelvorn::platform
