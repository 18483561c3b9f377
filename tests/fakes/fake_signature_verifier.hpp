#pragma once
// A signature verifier that answers from a table by path and records what
// it was asked; paths not in the table are Unknown without publisher.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/signature_verifier.hpp"

namespace pelvorn::testing {

class FakeSignatureVerifier final : public platform::SignatureVerifier {
 public:
  void answer(const std::string& path, platform::FileSignatureCheck check) {
    std::lock_guard lock(mutex_);
    answers_[path] = std::move(check);
  }

  platform::FileSignatureCheck verify(const std::string& path) override {
    std::lock_guard lock(mutex_);
    calls_.push_back(path);
    const auto it = answers_.find(path);
    return it == answers_.end() ? platform::FileSignatureCheck{} : it->second;
  }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, platform::FileSignatureCheck> answers_;
  std::vector<std::string> calls_;
};

}  // namespace pelvorn::testing
