#include "core/distinct_queue.hpp"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace pelvorn
