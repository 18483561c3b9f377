/*
 * Computes SHA-256 with an OpenSSL digest context that State owns. The constructor starts the
 * digest, update feeds it bytes in call order, and finish closes it; nothing restarts it, so each
 * message needs a new object.
 */
#include "platform/sha256.hpp"

#include <openssl/evp.h>

#include <new>

namespace pelvorn::platform {

struct Sha256::State {
  EVP_MD_CTX* ctx = nullptr;
  ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->ctx = EVP_MD_CTX_new();
  // On a throw state_ is already built, so its destructor frees the context.
  if (!state_->ctx || EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
}
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
  if (!bytes.empty()) EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size());
}

Sha256::Digest Sha256::finish() {
  Digest d{};
  unsigned int n = 0;
  EVP_DigestFinal_ex(state_->ctx, d.data(), &n);
  return d;
}

}  // namespace pelvorn::platform
