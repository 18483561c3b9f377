// The guard that keeps the main thread out of the store after setup: the
// registered thread is stopped at its first entry, every other thread goes
// on, and lifting the rule lets it in again. Test builds check.

#include "storage/main_thread_guard.hpp"

#include <gtest/gtest.h>

#include <future>

#include "storage/store_fixture.hpp"

namespace pelvorn::storage {
namespace {

using MainThreadGuard = StoreTest;

TEST_F(MainThreadGuard, TestBuildsCheck) { EXPECT_TRUE(store_thread_checked()); }

TEST_F(MainThreadGuard, TheRegisteredThreadIsStoppedAtItsFirstEntry) {
  EXPECT_DEATH(
      {
        forbid_store_on_this_thread();
        (void)get_meta(*store_, "anything");
      },
      "the store was entered from the main thread after setup");
}

TEST_F(MainThreadGuard, OtherThreadsGoOnAndLiftingTheRuleLetsItIn) {
  forbid_store_on_this_thread();
  auto elsewhere = std::async(std::launch::async, [&] { return upsert_meta(*store_, "k", "v").has_value(); });
  EXPECT_TRUE(elsewhere.get());
  allow_store_on_every_thread();
  EXPECT_EQ(get_meta(*store_, "k").value(), std::optional<std::string>("v"));
}

}  // namespace
}  // namespace pelvorn::storage
