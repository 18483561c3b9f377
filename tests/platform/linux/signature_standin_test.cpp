/*
 * Checks that the system verifier, given a file that begins like a Windows program but is none,
 * answers Unknown and names no publisher.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/signature_verifier.hpp"
#include "support/temp_dir.hpp"

namespace pelvorn::platform {
namespace {

TEST(SignatureStandIn, EveryFileIsUnknownWithoutPublisher) {
  testing::TempDir dir;
  const auto file = dir / "tool.exe";
  std::ofstream(file) << "MZ not really a program";
  EXPECT_EQ(system_signature_verifier()->verify(file.string()), (FileSignatureCheck{TrustVerdict::Unknown, std::nullopt}));
}

}  // namespace
}  // namespace pelvorn::platform
