#pragma once
// The pieces of the Authenticode verifier that tests call directly.

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/signature_verifier.hpp"

namespace pelvorn::platform::windows {

// WinVerifyTrust's result as a verdict: 0 is Valid, TRUST_E_NOSIGNATURE
// Unsigned, a bad digest and the certificate failures (expired, untrusted
// root, chaining, revoked, explicitly distrusted) Invalid, anything else
// Unknown.
TrustVerdict verdict_for_trust_result(LONG result);

// A text value of a version-information block: the characters up to the
// first NUL or the reported length, trimmed; absent when the value is
// missing or empty.
std::optional<std::string> query_version_string(const void* block, std::u16string_view sub_block);

}  // namespace pelvorn::platform::windows
