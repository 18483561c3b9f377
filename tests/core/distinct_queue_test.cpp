#include "core/distinct_queue.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace pelvorn {
namespace {

TEST(DistinctQueue, BoundedOldestOutNoDuplicates) {
  DistinctQueue<std::string> q(3);
  EXPECT_TRUE(q.push("a"));
  EXPECT_TRUE(q.push("b"));
  EXPECT_FALSE(q.push("a"));
  EXPECT_TRUE(q.push("c"));
  EXPECT_TRUE(q.push("d"));  // full: "a" goes
  EXPECT_EQ(q.snapshot(), (std::vector<std::string>{"b", "c", "d"}));
  EXPECT_EQ(q.pop(), "b");
  EXPECT_TRUE(q.push("b"));  // no longer queued, so it may come back
  EXPECT_EQ(q.snapshot(), (std::vector<std::string>{"c", "d", "b"}));
  while (q.pop()) {
  }
  EXPECT_EQ(q.size(), 0u);
  EXPECT_FALSE(q.pop());
}

// A consumer asleep on an empty queue takes each value once it is pushed,
// oldest first.
TEST(WaitingDistinctQueue, ConsumerWakesForEachPushedValue) {
  WaitingDistinctQueue<std::string> q(4);
  std::vector<std::string> taken;
  std::thread consumer([&] {
    do {
      taken.push_back(q.wait_pop());
    } while (taken.back() != "end");
  });
  EXPECT_TRUE(q.push("a"));
  EXPECT_TRUE(q.push("end"));
  consumer.join();
  EXPECT_EQ(taken, (std::vector<std::string>{"a", "end"}));
  EXPECT_FALSE(q.try_pop());
}

}  // namespace
}  // namespace pelvorn
