#include "storage/touch_table.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

namespace pelvorn::storage {
namespace {

// Random adds and erases against a plain map, with hashes chosen to crowd
// a few homes near the end of the table, so runs of slots collide, wrap
// past its end and are closed up again after erases. Adds guess their
// entry's place, rightly or wrongly.
TEST(TouchTable, HoldsWhatAPlainMapHoldsThroughCollisionsErasesAndGrowth) {
  for (const std::uint64_t homes : {std::uint64_t{1}, std::uint64_t{3}, std::uint64_t{0}}) {
    SCOPED_TRACE(homes);
    // homes 0: the ids' own hashes.
    const auto hash_of = [&](const std::string& id) {
      return homes == 0 ? id_hash(id) : 13 + std::hash<std::string>{}(id) % homes;
    };
    std::mt19937 rng(static_cast<unsigned>(homes) + 7);
    TouchTable table;
    std::map<std::string, DeferredTouch> model;
    std::size_t next = 0;
    for (int step = 0; step < 4000; ++step) {
      const std::string id = "udp|10.0.0." + std::to_string(rng() % 60);
      if (rng() % 3 == 0) {
        table.erase(id, hash_of(id));
        model.erase(id);
      } else {
        const DeferredTouch t{step, 1 + static_cast<std::int64_t>(rng() % 3)};
        const std::size_t near = rng() % 2 ? next : rng() % 64;
        const std::size_t place = table.add(id, hash_of(id), t, near);
        ASSERT_LT(place, table.size());
        ASSERT_EQ(table.entries()[place].id, id);
        next = place + 1;
        if (auto [it, fresh] = model.try_emplace(id, t); !fresh) it->second.then(t);
      }
      ASSERT_EQ(table.size(), model.size());
    }
    for (int n = 0; n < 60; ++n) {
      const std::string id = "udp|10.0.0." + std::to_string(n);
      const DeferredTouch* held = table.find(id, hash_of(id));
      const auto expected = model.find(id);
      ASSERT_EQ(held != nullptr, expected != model.end()) << id;
      if (held) {
        EXPECT_EQ(held->last_seen, expected->second.last_seen) << id;
        EXPECT_EQ(held->hits, expected->second.hits) << id;
      }
    }
    std::map<std::string, std::int64_t> listed;
    for (const auto& e : table.entries()) listed[e.id] = e.touch.hits;
    EXPECT_EQ(listed.size(), model.size());
    table.clear();
    EXPECT_TRUE(table.empty());
    EXPECT_EQ(table.find("udp|10.0.0.1"), nullptr);
  }
}

}  // namespace
}  // namespace pelvorn::storage
