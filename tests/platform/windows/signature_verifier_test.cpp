/*
 * Checks how trust results become verdicts, then runs the system verifier on real files. The
 * mapping is tested on plain numbers, without files; the verifier tests use fixture executables
 * found beside the test program, plus files made in a temporary directory. Each check yields a
 * verdict and an optional publisher, which are independent: an unsigned file can still have a
 * publisher.
 */
#include "platform/signature_verifier.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/text.hpp"
#include "platform/windows/signature_verdict.hpp"
#include "support/temp_dir.hpp"

namespace pelvorn::platform {
namespace {

namespace fs = std::filesystem;

// The fixture executables are built beside this test program.
fs::path fixture(const char* name) {
  // The returned length excludes the NUL, so the string is built from exactly n characters.
  wchar_t buf[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  return fs::path(std::wstring(buf, n)).parent_path() / name;
}

std::string utf8(const fs::path& p) { return text::utf16_to_utf8(p.u16string()); }

TEST(TrustResult, MapsToVerdicts) {
  // Only 0 is Valid. A code with no mapping of its own, such as 2, becomes Unknown, not Invalid.
  const std::pair<unsigned long, TrustVerdict> cases[] = {
      {0, TrustVerdict::Valid},
      {0x800B0100UL, TrustVerdict::Unsigned},
      {0x80096010UL, TrustVerdict::Invalid},
      {0x800B0101UL, TrustVerdict::Invalid},
      {0x800B0109UL, TrustVerdict::Invalid},
      {0x800B010AUL, TrustVerdict::Invalid},
      {0x800B010CUL, TrustVerdict::Invalid},
      {0x800B0111UL, TrustVerdict::Invalid},
      {0x800B0003UL, TrustVerdict::Unknown},  // TRUST_E_SUBJECT_FORM_UNKNOWN
      {0x80070002UL, TrustVerdict::Unknown},
      {2, TrustVerdict::Unknown},
  };
  for (const auto& [result, verdict] : cases) {
    // The codes with the top bit set become negative as LONG, which is the form the function
    // takes.
    EXPECT_EQ(windows::verdict_for_trust_result(static_cast<LONG>(result)), verdict) << std::hex << result;
  }
}

TEST(AuthenticodeVerifier, UnsignedFilesWithTheirPublishers) {
  auto verifier = system_signature_verifier();
  EXPECT_EQ(verifier->verify(utf8(fixture("sig_fixture_company.exe"))),
            (FileSignatureCheck{TrustVerdict::Unsigned, "Pelvorn Test Fixtures"}));
  EXPECT_EQ(verifier->verify(utf8(fixture("sig_fixture_translated.exe"))),
            (FileSignatureCheck{TrustVerdict::Unsigned, "Translated Fixture Co"}));
  // A blank company name gives no publisher at all, not an empty string.
  EXPECT_EQ(verifier->verify(utf8(fixture("sig_fixture_blank_company.exe"))),
            (FileSignatureCheck{TrustVerdict::Unsigned, std::nullopt}));
}

TEST(AuthenticodeVerifier, TamperedSignedFileIsInvalid) {
  // The signed copy itself passes under wine, which does not check the root
  // of a chain; a changed byte breaks the digest on every system.
  auto verifier = system_signature_verifier();
  // The exact verdict depends on whether the system accepts the chain, so the test asks only that
  // the signature is noticed.
  EXPECT_NE(verifier->verify(utf8(fixture("sig_fixture_signed.exe"))).verdict, TrustVerdict::Unsigned);

  testing::TempDir dir;
  const fs::path tampered = dir / "tampered.exe";
  fs::copy_file(fixture("sig_fixture_signed.exe"), tampered);
  {
    // Opening for both input and output keeps the existing contents; output alone would truncate
    // the file. The block closes the stream, so the changed byte is on disk before verify reads
    // it.
    std::fstream f(tampered, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(0x50);  // inside the DOS stub's message, covered by the digest
    f.put('X');
  }
  const auto check = verifier->verify(utf8(tampered));
  EXPECT_EQ(check.verdict, TrustVerdict::Invalid);
  EXPECT_EQ(check.publisher, "Pelvorn Test Fixtures");
}

TEST(AuthenticodeVerifier, FileThatIsNoExecutable) {
  testing::TempDir dir;
  const fs::path note = dir / "note.txt";
  // The temporary stream closes at the end of this statement, before the file is verified.
  std::ofstream(note) << "not a program";
  EXPECT_EQ(system_signature_verifier()->verify(utf8(note)), (FileSignatureCheck{TrustVerdict::Unknown, std::nullopt}));
}

}  // namespace
}  // namespace pelvorn::platform
