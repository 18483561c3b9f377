/*
 * Checks that a body given to run_on_sized_thread runs on another thread with the asked name and
 * stack, and that a failed start is reported.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstring>

#include "platform/thread.hpp"

namespace pelvorn::platform {
namespace {

TEST(SizedThread, RunsTheBodyOnANamedThreadWithTheAskedStackAndWaits) {
  std::size_t stack = 0;
  // Linux allows a thread name 16 bytes with its final zero; "pelvorn-context" has 15 characters
  // and just fits.
  char name[16] = {};
  bool other_thread = false;
  const auto caller = pthread_self();
  auto r = run_on_sized_thread("pelvorn-context", 8 * 1024 * 1024, [&] {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    pthread_getname_np(pthread_self(), name, sizeof name);
    other_thread = !pthread_equal(caller, pthread_self());
  });
  ASSERT_TRUE(r);
  EXPECT_TRUE(other_thread);
  EXPECT_GE(stack, 8u * 1024 * 1024);
  EXPECT_STREQ(name, "pelvorn-context");
}

TEST(SizedThread, AStackTheSystemRefusesIsAnError) {
  bool ran = false;
  // One byte is below the smallest stack pthreads accept.
  auto r = run_on_sized_thread("pelvorn-context", 1, [&] { ran = true; });
  EXPECT_FALSE(r);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace pelvorn::platform
