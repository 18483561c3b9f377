/*
 * Computes SHA-256 digests with the Windows CNG library: the constructor opens the algorithm and a
 * hash, update feeds it data in order, and finish returns the digest. Setup failures surface as
 * std::bad_alloc.
 */
#include "platform/sha256.hpp"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <new>
#include <vector>

namespace pelvorn::platform {

struct Sha256::State {
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  // Working memory the hash uses until it is destroyed. The destructor body runs before members
  // are freed, so the hash goes first.
  std::vector<UCHAR> object;
  ~State() {
    if (hash) BCryptDestroyHash(hash);
    if (alg) BCryptCloseAlgorithmProvider(alg, 0);
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  State& s = *state_;
  DWORD object_size = 0;
  ULONG got = 0;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&s.alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
      !BCRYPT_SUCCESS(BCryptGetProperty(s.alg, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&object_size),
                                        sizeof object_size, &got, 0))) {
    throw std::bad_alloc();
  }
  // The provider states the size needed, so it must be asked before the hash is created.
  s.object.resize(object_size);
  if (!BCRYPT_SUCCESS(BCryptCreateHash(s.alg, &s.hash, s.object.data(), object_size, nullptr, 0, 0))) {
    throw std::bad_alloc();
  }
}
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
  // BCryptHashData takes at most 4 GiB a call.
  while (!bytes.empty()) {
    // Pieces of at most 1 GiB fit a ULONG: 2.5 GiB goes in as 1, 1 and 0.5.
    const ULONG n = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1u << 30));
    BCryptHashData(state_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), n, 0);
    bytes.remove_prefix(n);
  }
}

// Ends the hash: it takes no more data afterwards, so another digest needs a new object.
Sha256::Digest Sha256::finish() {
  Digest d{};
  BCryptFinishHash(state_->hash, d.data(), static_cast<ULONG>(d.size()), 0);
  return d;
}

}  // namespace pelvorn::platform
