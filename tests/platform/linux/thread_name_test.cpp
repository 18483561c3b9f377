/*
 * Checks, from inside a spawned thread, the name Linux reports for it.
 */
#include <pthread.h>

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

#include "platform/thread.hpp"

namespace pelvorn::platform {
namespace {

TEST(ThreadName, LinuxThreadCarriesShortenedName) {
  auto name = std::make_shared<std::promise<std::string>>();
  auto got = name->get_future();
  ASSERT_TRUE(spawn_detached_thread("pelvorn-connection-monitor", [name] {
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    name->set_value(buf);
  }));
  // Linux keeps 15 characters plus a terminator, so "pelvorn-" is dropped and the rest cut.
  EXPECT_EQ(got.get(), "connection-moni");
}

}  // namespace
}  // namespace pelvorn::platform
