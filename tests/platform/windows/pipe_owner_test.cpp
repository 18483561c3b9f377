#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/pipe.hpp"

namespace pelvorn::platform {
namespace {

using namespace std::chrono_literals;

// A pipe made by someone else under the helper's name (here: one whose owner
// is another account) is not talked to.
TEST(PipeOwner, ClientRefusesAPipeOwnedByAnotherAccount) {
  const std::string name = "\\\\.\\pipe\\pelvorn-test-owner-" + std::to_string(std::random_device{}());
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:S-1-5-21-1-2-3-1001D:(A;;GA;;;WD)",
                                                                   SDDL_REVISION_1, &sd, nullptr));
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  const std::wstring wide(name.begin(), name.end());
  HANDLE pipe = CreateNamedPipeW(wide.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, &sa);
  LocalFree(sd);
  if (pipe == INVALID_HANDLE_VALUE) GTEST_SKIP() << "this system does not let a pipe be given another owner";

  auto conn = connect_pipe(name, 1000ms);
  CloseHandle(pipe);
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error(), "helper pipe served by an untrusted account: S-1-5-21-1-2-3-1001");
}

}  // namespace
}  // namespace pelvorn::platform
