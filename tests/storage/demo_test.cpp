/*
 * Tests the built-in demo connections and the condition for seeding them. The rows are computed
 * from a time passed in, so their ages can be checked exactly. Seeding writes them to the live
 * table and the history and sets a mark in the store, but only while the live table has no rows;
 * the rows decide, not the mark.
 */
#include "storage/demo.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "storage/snapshot.hpp"
#include "support/temp_dir.hpp"

namespace pelvorn::storage {
namespace {

using pelvorn::testing::TempDir;
using ::testing::ElementsAre;

class DemoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = open_database(dir_ / "pelvorn.db");
    ASSERT_TRUE(s) << format_storage_error(s.error());
    store_ = *s;
  }
  TempDir dir_;
  StorageHandle store_;
};

TEST(DemoConnections, TenRowsAsListed) {
  const auto rows = demo_connections(1'000'000);
  ASSERT_EQ(rows.size(), 10u);
  const std::int64_t ages[] = {12000, 28000, 45000, 60000, 90000, 110000, 130000, 150000, 180000, 210000};
  const std::uint8_t scores[] = {5, 6, 10, 8, 14, 3, 87, 4, 91, 18};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].id, "c" + std::to_string(i + 1));
    // Ages count back from the time passed in: c1 lies at 1'000'000 - 12000 = 988'000.
    EXPECT_EQ(rows[i].timestamp, 1'000'000 - ages[i]) << rows[i].id;
    EXPECT_EQ(rows[i].threat_score, scores[i]) << rows[i].id;
    EXPECT_TRUE(rows[i].country && rows[i].executable_path) << rows[i].id;
    EXPECT_EQ(rows[i].domain.has_value(), i != 6 && i != 8) << rows[i].id;  // c7 and c9 have none
    // The last row is the inbound one: the address that is local in the others is its remote
    // address, so it is checked by itself below.
    if (i != 9) {
      EXPECT_EQ(rows[i].local_ip, "192.168.1.42") << rows[i].id;
      EXPECT_EQ(rows[i].direction, Direction::outbound) << rows[i].id;
    }
  }
  const ConnectionRecord& c10 = rows[9];
  EXPECT_EQ(c10.local_ip, "0.0.0.0");
  EXPECT_EQ(c10.remote_ip, "192.168.1.42");
  EXPECT_EQ(c10.direction, Direction::inbound);
  EXPECT_EQ(c10.local_port, 6463);
  // One application, one pid and path.
  for (auto [a, b] : {std::pair{0, 1}, {0, 7}, {2, 9}, {6, 8}}) {
    // The pairs are indexes, so 6 and 8 stand for c7 and c9.
    EXPECT_EQ(rows[a].pid, rows[b].pid);
    EXPECT_EQ(rows[a].process_name, rows[b].process_name);
    EXPECT_EQ(rows[a].executable_path, rows[b].executable_path);
  }
  EXPECT_EQ(rows[6].process_name, "unknown.exe");
  EXPECT_EQ(rows[6].remote_ip, rows[8].remote_ip);
  EXPECT_EQ(rows[8].remote_port, 8443);
  EXPECT_EQ(rows[5].process_name, "svchost.exe");
  EXPECT_EQ(rows[5].remote_ip, "224.0.0.251");
  EXPECT_EQ(rows[5].protocol, Protocol::UDP);
  EXPECT_EQ(rows[7].remote_port, 53);
}

TEST_F(DemoTest, SeedsAnEmptyTableAndMarksTheStore) {
  auto seeded = seed_demo_connections(*store_, 5'000'000);
  ASSERT_TRUE(seeded) << format_storage_error(seeded.error());
  EXPECT_TRUE(*seeded);
  EXPECT_EQ(*count_connection_rows(*store_), 10);
  EXPECT_EQ(*count_history_rows(*store_), 10);  // the demo rows enter the history too
  EXPECT_TRUE(*is_seeded(*store_));
  EXPECT_EQ(*load_connections(*store_, 100), demo_connections(5'000'000));  // c1, the youngest, first

  // Rows present: nothing is written.
  ASSERT_TRUE(upsert_meta(*store_, "seeded", "0"));
  EXPECT_FALSE(*seed_demo_connections(*store_, 9'000'000));
  EXPECT_EQ(*get_meta(*store_, "seeded"), "0");
  // Still the first seeding's time, 4'988'000; a second one would have left 8'988'000.
  EXPECT_EQ(load_connections(*store_, 1)->front().timestamp, 5'000'000 - 12000);
}

TEST_F(DemoTest, SeedsAgainWhenTheTableIsEmptyOnALaterStart) {
  ASSERT_TRUE(*seed_demo_connections(*store_));
  // An empty snapshot clears the live table but leaves the history rows in place.
  ASSERT_TRUE(replace_live_snapshot(*store_, {}));
  EXPECT_TRUE(*seed_demo_connections(*store_));
  EXPECT_EQ(*count_connection_rows(*store_), 10);
  // The demo ids are the same at each seeding, so the second one meets its own history rows and
  // the count stays at 10, not 20.
  EXPECT_EQ(*count_history_rows(*store_), 10);
}

}  // namespace
}  // namespace pelvorn::storage
