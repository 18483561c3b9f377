#include "platform/signature_verifier.hpp"

namespace pelvorn::platform {

namespace {

// Linux binaries carry no Authenticode signature, and a Windows executable
// seen on Linux cannot be checked against the Windows trust store. "Unknown"
// is the answer for a file that cannot be verified: it neither raises the
// risk score (as "unsigned" or "invalid" would for every program) nor lowers
// it (as "valid" would).
class UnknownSignatureVerifier final : public SignatureVerifier {
 public:
  FileSignatureCheck verify(const std::string&) override { return {}; }
};

}  // namespace

std::unique_ptr<SignatureVerifier> system_signature_verifier() { return std::make_unique<UnknownSignatureVerifier>(); }

}  // namespace pelvorn::platform
