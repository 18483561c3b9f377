#include "storage/retention.hpp"

#include <gtest/gtest.h>

#include "storage/traffic.hpp"
#include "store_fixture.hpp"

namespace pelvorn::storage {
namespace {

constexpr std::int64_t kDay = 86'400'000;

class Retention : public StoreTest {
 protected:
  void add_history(const std::string& id, std::int64_t last_seen, bool active = false) {
    exec("INSERT INTO connection_history (id, first_seen, last_seen, is_active, hit_count, pid, process_name, "
         "local_ip, local_port, remote_ip, remote_port, protocol, direction) VALUES ('" +
         id + "', 0, " + std::to_string(last_seen) + ", " + (active ? "1" : "0") +
         ", 1, 1, 'p.exe', '10.0.0.1', 1, '8.8.8.8', 443, 'TCP', 'outbound')");
  }
  RetentionSettings settings() {
    auto r = load_retention_settings(*store_);
    EXPECT_TRUE(r) << format_storage_error(r.error());
    return r.value_or(RetentionSettings{0, 0});
  }
};

TEST_F(Retention, StoredTextsReadAsDefaultClampedOrValue) {
  struct Case {
    const char* text;
    std::uint32_t history;
    std::uint32_t traffic;
  };
  const Case cases[] = {
      {"abc", 30, 7},       {" 12", 30, 7},   {"12 ", 30, 7},     {"-5", 30, 7},  {"", 30, 7},
      {"+", 30, 7},         {"++12", 30, 7},  {"4294967296", 30, 7}, {"0", 1, 1}, {"400", 365, 90},
      {"4294967295", 365, 90}, {"+12", 12, 12}, {"12", 12, 12},    {"90", 90, 90}, {"365", 365, 90},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(upsert_meta(*store_, "history_retention_days", c.text));
    ASSERT_TRUE(upsert_meta(*store_, "traffic_retention_days", c.text));
    EXPECT_EQ(settings(), (RetentionSettings{c.history, c.traffic})) << '"' << c.text << '"';
    // Reading never rewrites the stored text.
    EXPECT_EQ(*get_meta(*store_, "history_retention_days"), c.text);
  }
}

TEST_F(Retention, DefaultsAreWrittenOnlyWhenMissing) {
  EXPECT_EQ(*get_meta(*store_, "history_retention_days"), "30");
  EXPECT_EQ(*get_meta(*store_, "traffic_retention_days"), "7");
  ASSERT_TRUE(upsert_meta(*store_, "history_retention_days", "soon"));
  exec("DELETE FROM meta WHERE key = 'traffic_retention_days'");
  ASSERT_TRUE(ensure_retention_defaults(*store_));
  EXPECT_EQ(*get_meta(*store_, "history_retention_days"), "soon");
  EXPECT_EQ(*get_meta(*store_, "traffic_retention_days"), "7");
}

TEST_F(Retention, SaveClampsStoresAndReturnsWhatWasStored) {
  const std::pair<RetentionSettings, RetentionSettings> cases[] = {
      {{0, 0}, {1, 1}}, {{1000, 1000}, {365, 90}}, {{14, 3}, {14, 3}}};
  for (const auto& [given, stored] : cases) {
    auto r = save_retention_settings(*store_, given);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, stored);
    EXPECT_EQ(*get_meta(*store_, "history_retention_days"), std::to_string(stored.history_retention_days));
    EXPECT_EQ(*get_meta(*store_, "traffic_retention_days"), std::to_string(stored.traffic_retention_days));
    EXPECT_EQ(settings(), stored);
  }
}

TEST_F(Retention, DeletesExactlyWhatIsOlderThanTheCut) {
  ASSERT_TRUE(save_retention_settings(*store_, {2, 1}));
  const std::int64_t now = 100 * kDay;
  const std::int64_t history_cut = now - 2 * kDay;
  const std::int64_t traffic_cut = now - kDay;
  add_history("old", history_cut - 1);
  add_history("old-active", history_cut - 1, true);
  add_history("at-cut", history_cut);
  add_history("new", now);
  for (std::int64_t t : {traffic_cut - 1000, traffic_cut - 1, traffic_cut, now}) {
    ASSERT_TRUE(insert_traffic_sample(*store_, t, 1, 1));
  }
  auto r = apply_retention_at(*store_, now);
  ASSERT_TRUE(r) << format_storage_error(r.error());
  EXPECT_EQ(*r, (RetentionResult{2, 2, 2, 2}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM connection_history WHERE id IN ('at-cut', 'new')"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM traffic_samples WHERE timestamp >= " + std::to_string(traffic_cut)), 2);
  // A second run finds nothing more to delete.
  EXPECT_EQ(*apply_retention_at(*store_, now), (RetentionResult{0, 0, 2, 2}));
}

TEST_F(Retention, UsesTheClampedSettingsAndLeavesOtherTablesAlone) {
  ASSERT_TRUE(upsert_meta(*store_, "history_retention_days", "0"));  // reads as 1 day
  ASSERT_TRUE(upsert_meta(*store_, "traffic_retention_days", "x"));  // reads as 7 days
  const std::int64_t now = 50 * kDay;
  add_history("two-days", now - 2 * kDay);
  add_history("half-day", now - kDay / 2);
  ASSERT_TRUE(insert_traffic_sample(*store_, now - 6 * kDay, 1, 1));
  ASSERT_TRUE(insert_traffic_sample(*store_, now - 8 * kDay, 1, 1));
  ASSERT_TRUE(upsert_meta(*store_, "untouched", "1"));
  EXPECT_EQ(*apply_retention_at(*store_, now), (RetentionResult{1, 1, 1, 1}));
  EXPECT_EQ(*get_meta(*store_, "untouched"), "1");
}

TEST_F(Retention, EmptyStoreAndClockBeforeTheEpoch) {
  EXPECT_EQ(*apply_retention(*store_), (RetentionResult{0, 0, 0, 0}));
  add_history("zero", 0);
  ASSERT_TRUE(insert_traffic_sample(*store_, 0, 1, 1));
  ASSERT_TRUE(insert_traffic_sample(*store_, -1, 1, 1));
  // A clock before 1970 reads as 0: the cuts are negative days.
  EXPECT_EQ(*apply_retention_at(*store_, 0), (RetentionResult{0, 0, 1, 2}));
}

TEST_F(Retention, LargeCleanUpLetsOtherStoreUsersInBetweenItsChunks) {
  // Rows 1..3000 in table order; every sixth one is recent.
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
       "INSERT INTO connection_history (id, first_seen, last_seen, is_active, hit_count, pid, process_name, "
       "local_ip, local_port, remote_ip, remote_port, protocol, direction) "
       "SELECT 'h' || i, 0, CASE WHEN i % 6 = 0 THEN 1000 ELSE 10 END, 0, 1, 1, 'p', '10.0.0.1', 1, '8.8.8.8', 443, "
       "'TCP', 'outbound' FROM n");
  const std::int64_t old_rows = count("SELECT COUNT(*) FROM connection_history WHERE last_seen < 500");
  ASSERT_GT(old_rows, kHistoryDeleteChunkRows);

  int pauses = 0;
  auto r = delete_history_before(*store_, 500, [&] {
    // The store is free here: another user reads and writes.
    if (++pauses == 1) {
      EXPECT_EQ(count("SELECT COUNT(*) FROM connection_history"), 3000 - kHistoryDeleteChunkRows);
      // A row the clean-up has not reached is seen again, and an old one
      // arrives behind it: each is judged when its chunk runs.
      exec("UPDATE connection_history SET last_seen = 2000 WHERE id = 'h2999';"
           "INSERT INTO connection_history (id, first_seen, last_seen, pid, process_name, local_ip, local_port, "
           "remote_ip, remote_port, protocol, direction) VALUES ('late', 0, 10, 1, 'p', '10.0.0.1', 1, '8.8.8.8', "
           "443, 'TCP', 'outbound')");
    }
  });
  ASSERT_TRUE(r) << format_storage_error(r.error());
  EXPECT_GE(pauses, 1);
  EXPECT_EQ(*r, static_cast<std::uint64_t>(old_rows));  // one kept by its new time, one late arrival gone
  EXPECT_EQ(count("SELECT COUNT(*) FROM connection_history WHERE last_seen < 500"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM connection_history"), 3000 - old_rows + 1);
}

TEST_F(Retention, FailureIsReturnedAsAStoreError) {
  exec("DROP TABLE connection_history");
  auto r = apply_retention_at(*store_, kDay * 10);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, StorageError::Kind::Sqlite);
  EXPECT_NE(format_storage_error(r.error()).find("connection_history"), std::string::npos)
      << format_storage_error(r.error());
}

}  // namespace
}  // namespace pelvorn::storage
