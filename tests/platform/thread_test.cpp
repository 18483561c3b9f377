#include "platform/thread.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>

namespace pelvorn::platform {
namespace {

TEST(ThreadName, ShortensOnlyWhatTheSystemCannotHold) {
  struct Case {
    const char* name;
    const char* os;
  };
  const Case cases[] = {
      {"pelvorn-rdns", "pelvorn-rdns"},
      {"pelvorn-sig", "pelvorn-sig"},
      {"pelvorn-fw-sync", "pelvorn-fw-sync"},  // exactly 15 bytes
      {"pelvorn-connection-monitor", "connection-moni"},
      {"pelvorn-traffic-sampler", "traffic-sampler"},
      {"pelvorn-widget-apply", "widget-apply"},
      {"pelvorn-widget-restore", "widget-restore"},
      {"some-other-long-thread", "some-other-long"},
      {"abcdefghijklmn\xC3\xA9xyz", "abcdefghijklmn"},  // é would straddle the cut
  };
  for (const auto& c : cases) EXPECT_EQ(os_thread_name(c.name), c.os) << c.name;
}

TEST(ThreadName, SpawnedThreadRunsBody) {
  // The detached thread owns the promise, so it may outlive this test.
  auto ran = std::make_shared<std::promise<void>>();
  auto done = ran->get_future();
  ASSERT_TRUE(spawn_detached_thread("pelvorn-test-thread", [ran] { ran->set_value(); }));
  done.wait();
}

}  // namespace
}  // namespace pelvorn::platform
