/*
 * Judges a file's Authenticode signature and reads the company name its version resource claims.
 * AuthenticodeVerifier::verify converts the path to UTF-16 once and hands it to two separate
 * reads: check_trust asks WinVerifyTrust, whose result verdict_for_trust_result turns into a
 * verdict, and read_publisher searches the version-information block. The publisher is therefore
 * not taken from the certificate, and it is filled in whatever the verdict is. The objects keep no
 * state between calls.
 */
#include "platform/signature_verifier.hpp"

#include <windows.h>
// wintrust.h needs windows.h first.
#include <softpub.h>
#include <wintrust.h>

#include <cstddef>
#include <cstdio>
#include <vector>

#include "core/text.hpp"
#include "platform/windows/signature_verdict.hpp"

namespace pelvorn::platform {

namespace windows {

// The result is a signed LONG, so failure codes arrive as negative numbers: 0x800B0100 comes in as
// -2146762496. The cast to unsigned long makes them equal to the case constants.
TrustVerdict verdict_for_trust_result(LONG result) {
  switch (static_cast<unsigned long>(result)) {
    case 0: return TrustVerdict::Valid;
    case 0x800B0100UL: return TrustVerdict::Unsigned;  // TRUST_E_NOSIGNATURE
    case 0x80096010UL:                                  // TRUST_E_BAD_DIGEST
    case 0x800B0101UL:                                  // CERT_E_EXPIRED
    case 0x800B0109UL:                                  // CERT_E_UNTRUSTEDROOT
    case 0x800B010AUL:                                  // CERT_E_CHAINING
    case 0x800B010CUL:                                  // CERT_E_REVOKED
    case 0x800B0111UL:                                  // TRUST_E_EXPLICIT_DISTRUST
      return TrustVerdict::Invalid;
    default: return TrustVerdict::Unknown;
  }
}

std::optional<std::string> query_version_string(const void* block, std::u16string_view sub_block) {
  // VerQueryValueW needs a NUL-terminated name, which a string_view does not promise, hence the
  // copy.
  const std::u16string query(sub_block);
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block, reinterpret_cast<LPCWSTR>(query.c_str()), &value, &length) || !value ||
      length < 1) {
    return std::nullopt;
  }
  // The length counts characters and may or may not include the NUL.
  const auto* chars = static_cast<const char16_t*>(value);
  // Stops at the NUL or at the length, whichever comes first: "Acme" with a reported length of 5
  // and one of 4 both give n = 4, and chars[length] is not read.
  std::size_t n = 0;
  while (n < length && chars[n] != 0) ++n;
  const std::string decoded = text::utf16_to_utf8(std::u16string_view(chars, n));
  const std::string_view trimmed = text::trim(decoded);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace windows

namespace {

// WINTRUST_DATA as current Windows defines it, with the trailing signature
// settings pointer that the mingw-w64 declaration lacks; cbStruct tells
// WinVerifyTrust which layout it is given.
struct TrustData {
  // Must stay the first member: check_trust passes its address, and WinVerifyTrust reads on past
  // it into signature_settings.
  WINTRUST_DATA data;
  void* signature_settings;
};
// These sizes hold for 64-bit builds. A header whose WINTRUST_DATA already had the trailing
// pointer would move signature_settings from offset 80 to 88 and stop the build here.
static_assert(sizeof(WINTRUST_FILE_INFO) == 32);
static_assert(offsetof(TrustData, signature_settings) == 80 && sizeof(TrustData) == 88);

LONG check_trust(const std::u16string& path) {
  WINTRUST_FILE_INFO file{};
  file.cbStruct = sizeof(WINTRUST_FILE_INFO);
  file.pcwszFilePath = reinterpret_cast<LPCWSTR>(path.c_str());

  TrustData trust{};
  // The size of the whole wrapper, 88, not of WINTRUST_DATA, 80, so that the null
  // signature_settings counts as part of the structure.
  trust.data.cbStruct = sizeof(TrustData);
  trust.data.dwUIChoice = WTD_UI_NONE;
  trust.data.fdwRevocationChecks = WTD_REVOKE_NONE;
  trust.data.dwUnionChoice = WTD_CHOICE_FILE;
  trust.data.pFile = &file;
  trust.data.dwStateAction = WTD_STATEACTION_VERIFY;

  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const LONG result = WinVerifyTrust(nullptr, &action, &trust.data);
  // The verify call leaves state data behind in trust, which a second call with the same structure
  // and the close action frees. The verdict is saved first, as the closing call has its own
  // result.
  trust.data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(nullptr, &action, &trust.data);
  return result;
}

std::optional<std::string> read_publisher(const std::u16string& path) {
  const auto wpath = reinterpret_cast<LPCWSTR>(path.c_str());
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(wpath, &ignored);
  // A size of 0 covers a file without version information as well as one that cannot be read; both
  // mean no publisher.
  if (size == 0) return std::nullopt;
  std::vector<std::byte> block(size);
  if (!GetFileVersionInfoW(wpath, 0, size, block.data())) return std::nullopt;

  // Tries three fixed language and code page pairs and takes the first that yields non-blank text.
  // The file's own translation entry is asked after these fail.
  for (const char16_t* sub : {u"\\StringFileInfo\\040904B0\\CompanyName", u"\\StringFileInfo\\040904E4\\CompanyName",
                              u"\\StringFileInfo\\000004B0\\CompanyName"}) {
    if (auto s = windows::query_version_string(block.data(), sub)) return s;
  }
  void* value = nullptr;
  UINT length = 0;
  // One translation entry is two WORDs, 4 bytes, so a shorter value cannot be read as a pair. Just
  // the first entry is used.
  if (VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length) && value && length > 3) {
    const auto* pair = static_cast<const WORD*>(value);
    char sub[64];
    // For the pair 0x0409, 0x04B0 this gives \StringFileInfo\040904B0\CompanyName: 36 characters
    // and the NUL, well within the 64 bytes.
    std::snprintf(sub, sizeof sub, "\\StringFileInfo\\%04X%04X\\CompanyName", static_cast<unsigned>(pair[0]),
                  static_cast<unsigned>(pair[1]));
    return windows::query_version_string(block.data(), text::utf8_to_utf16(sub));
  }
  return std::nullopt;
}

class AuthenticodeVerifier final : public SignatureVerifier {
 public:
  FileSignatureCheck verify(const std::string& path) override {
    const std::u16string wide = text::utf8_to_utf16(path);
    FileSignatureCheck check;
    check.verdict = windows::verdict_for_trust_result(check_trust(wide));
    check.publisher = read_publisher(wide);
    return check;
  }
};

}  // namespace

std::unique_ptr<SignatureVerifier> system_signature_verifier() { return std::make_unique<AuthenticodeVerifier>(); }

}  // namespace pelvorn::platform
