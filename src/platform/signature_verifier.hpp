#pragma once
// Code-signature check of an executable file and the publisher named in its
// version resource. On Windows: WinVerifyTrust (Authenticode, no revocation
// check, no user interface) and the version-information API. Linux has no
// Authenticode: its stand-in answers "unknown" with no publisher for every
// file, which leaves a connection's risk score as if nothing were known.

#include <memory>
#include <optional>
#include <string>

namespace pelvorn::platform {

enum class TrustVerdict {
  Valid,     // the signature verified
  Invalid,   // signed, but the signature or its chain did not verify
  Unsigned,  // no signature
  Unknown,   // no definite answer
};

struct FileSignatureCheck {
  TrustVerdict verdict = TrustVerdict::Unknown;
  // The company named in the file's version resource, trimmed; absent when
  // there is none or it is empty.
  std::optional<std::string> publisher;

  bool operator==(const FileSignatureCheck&) const = default;
};

class SignatureVerifier {
 public:
  virtual ~SignatureVerifier() = default;
  // Checks the file at path (UTF-8), which the caller has found to be an
  // existing regular file. Never fails: what cannot be checked is Unknown.
  // Slow (reads and hashes the whole file): never call it on a thread that
  // must stay responsive.
  virtual FileSignatureCheck verify(const std::string& path) = 0;
};

// The system's verifier: Authenticode on Windows, the stand-in on Linux.
std::unique_ptr<SignatureVerifier> system_signature_verifier();

}  // namespace pelvorn::platform
