#include "platform/resolver.hpp"

#include <gtest/gtest.h>

namespace pelvorn::platform {
namespace {

// The loopback address is named by the hosts file on every system, so this
// needs no network.
TEST(SystemResolver, NamesTheLoopbackAddress) {
  const auto name = system_host_name_resolver()->host_name_of({127, 0, 0, 1});
  ASSERT_TRUE(name);
  EXPECT_FALSE(name->empty());
  EXPECT_EQ(name->find('\0'), std::string::npos);
}

}  // namespace
}  // namespace pelvorn::platform
