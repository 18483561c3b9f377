#include "storage/retention.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "storage/raw_access.hpp"
#include "storage/traffic.hpp"
#include "store_fixture.hpp"
#include "support/stepped_clock.hpp"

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
  // Rows h1..h3000, row hi last seen at i; every sixth one is recent.
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
       "INSERT INTO connection_history (id, first_seen, last_seen, is_active, hit_count, pid, process_name, "
       "local_ip, local_port, remote_ip, remote_port, protocol, direction) "
       "SELECT 'h' || i, 0, CASE WHEN i % 6 = 0 THEN 5000 ELSE i END, 0, 1, 1, 'p', '10.0.0.1', 1, '8.8.8.8', 443, "
       "'TCP', 'outbound' FROM n");
  const std::int64_t old_rows = count("SELECT COUNT(*) FROM connection_history WHERE last_seen < 4000");
  ASSERT_GT(old_rows, kCleanUpChunkRows);

  int pauses = 0;
  auto r = delete_history_before(*store_, 4000, [&] {
    // The store is free here: another user reads and writes.
    if (++pauses == 1) {
      // The oldest rows went first.
      EXPECT_EQ(count("SELECT COUNT(*) FROM connection_history"), 3000 - kCleanUpChunkRows);
      EXPECT_EQ(count("SELECT COUNT(*) FROM connection_history WHERE last_seen <= " +
                      std::to_string(kCleanUpChunkRows)),
                0);
      // A row the clean-up has not reached is seen again, and an old one
      // arrives after the first chunk: each is judged when its chunk runs.
      exec("UPDATE connection_history SET last_seen = 6000 WHERE id = 'h2999';"
           "INSERT INTO connection_history (id, first_seen, last_seen, pid, process_name, local_ip, local_port, "
           "remote_ip, remote_port, protocol, direction) VALUES ('late', 0, 10, 1, 'p', '10.0.0.1', 1, '8.8.8.8', "
           "443, 'TCP', 'outbound')");
    }
  });
  ASSERT_TRUE(r) << format_storage_error(r.error());
  EXPECT_GE(pauses, 1);
  EXPECT_EQ(*r, static_cast<std::uint64_t>(old_rows));  // one kept by its new time, one late arrival gone
  EXPECT_EQ(count("SELECT COUNT(*) FROM connection_history WHERE last_seen < 4000"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM connection_history"), 3000 - old_rows + 1);
}

// The chunked clean-up ends where the one statement "DELETE FROM t WHERE
// time < cut" ends, for each table it cleans and however the due rows lie in
// the table: a handful among many (the clean-up every five minutes), spread
// thin over the whole table, all at its front (the first clean-up of a store
// that grew in time order), none, or all.
TEST_F(Retention, ChunksEndAsTheOneStatementForEveryShape) {
  auto reference = open_database(dir_ / "reference.db");
  ASSERT_TRUE(reference) << format_storage_error(reference.error());
  const auto run = [](Storage& s, const std::string& sql) {
    auto r = pelvorn::storage::with_raw_connection(s, [&](Connection& c) { return c.execute_batch(sql); });
    ASSERT_TRUE(r) << format_storage_error(r.error());
  };
  const auto rows_of = [](Storage& s, const std::string& sql) {
    return pelvorn::storage::with_raw_connection(s, [&](Connection& c) {
      auto stmt = c.prepare(sql);
      EXPECT_TRUE(stmt);
      return read_rows<std::string>(*stmt, [](const Statement& st) { return st.get<std::string>(0); })
          .value_or(std::vector<std::string>{});
    });
  };

  constexpr int kRows = 20'000;
  // k runs over a permutation of 0..kRows-1 in table order (7919 is prime
  // to kRows), so due rows lie anywhere in the table.
  struct Shape {
    const char* name;
    const char* time;  // of row i, with k = i * 7919 % kRows
    std::int64_t cut;
  };
  const Shape shapes[] = {
      {"five due among many", "k", 5},
      {"sparse", "CASE WHEN k % 7 = 0 THEN k ELSE 100000 + k END", 20'000},
      {"front of the table", "i", 8'000},
      {"none due", "1000 + k", 1000},
      {"all due", "k", kRows},
  };
  struct Table {
    const char* name;
    const char* fill;  // inserts rows i (1..kRows) with their time as t
    std::function<StorageResult<std::uint64_t>(Storage&, std::int64_t)> chunked;
    const char* one_statement;
    const char* rows;
  };
  const Table tables[] = {
      {"history",
       "INSERT INTO connection_history (id, first_seen, last_seen, pid, process_name, local_ip, local_port, "
       "remote_ip, remote_port, protocol, direction) SELECT 'h' || i, 0, t, 1, 'p' || (i % 13), '10.0.0.1', i, "
       "'8.8.8.8', 443, 'TCP', 'outbound' FROM shape",
       [](Storage& s, std::int64_t cut) { return delete_history_before(s, cut, [] {}); },
       "DELETE FROM connection_history WHERE last_seen < ",
       "SELECT id || ' ' || last_seen FROM connection_history ORDER BY id"},
      {"traffic samples",
       "INSERT INTO traffic_samples (timestamp, download_bps, upload_bps) SELECT t, i, i FROM shape",
       [](Storage& s, std::int64_t cut) { return delete_traffic_samples_before(s, cut, [] {}); },
       "DELETE FROM traffic_samples WHERE timestamp < ",
       "SELECT id || ' ' || timestamp FROM traffic_samples ORDER BY id"},
  };
  for (const Table& table : tables) {
    for (const Shape& shape : shapes) {
      SCOPED_TRACE(std::string(table.name) + ", " + shape.name);
      const std::string fill = "DELETE FROM connection_history; DELETE FROM traffic_samples;"
                               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                               std::to_string(kRows) + "), shape(i, t) AS (SELECT i, " + shape.time +
                               " FROM (SELECT i, i * 7919 % " + std::to_string(kRows) + " AS k FROM n)) " + table.fill;
      run(*store_, fill);
      run(**reference, fill);
      auto deleted = table.chunked(*store_, shape.cut);
      ASSERT_TRUE(deleted) << format_storage_error(deleted.error());
      run(**reference, table.one_statement + std::to_string(shape.cut));
      const auto kept = rows_of(*store_, table.rows);
      EXPECT_EQ(kept, rows_of(**reference, table.rows));
      EXPECT_EQ(*deleted, kRows - kept.size());
    }
  }
}

// The wall clock steps between passes: what was seen within the retention
// period, as the monotonic clock measures it, stays; what is older goes.
// The history keeps a day (minutes of true time pass around each step),
// the samples the default week.
TEST_F(Retention, AStepOfTheWallClockDeletesNothingSeenWithinThePeriod) {
  constexpr std::int64_t kMinute = 60'000;
  constexpr std::int64_t kYear = 365 * kDay;
  struct Case {
    const char* name;
    std::vector<std::int64_t> steps;  // each after a minute of passes
    // Whether a row seen a day and a little more before goes; where the
    // clock was lower within the day, it is kept until the day since
    // passed.
    bool old_goes;
  };
  const Case cases[] = {
      {"a year forward", {kYear}, true},
      {"a day back, then to true time", {-kDay, kDay}, false},
      {"a year forward, then back", {kYear, -kYear}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM connection_history; DELETE FROM traffic_samples");
    ASSERT_TRUE(upsert_meta(*store_, "history_retention_days", "1"));
    testing::SteppedClock clock(1'800'000'000'000);
    add_history("truly-old", clock.pass(0) - kDay - 1);
    int seen = 0;
    const auto passes = [&] {
      for (int i = 0; i < 6; ++i) {
        const std::int64_t now = clock.pass(10'000);
        add_history("seen-" + std::to_string(seen++), now);
        ASSERT_TRUE(insert_traffic_sample(*store_, now, 1, 1));
      }
    };
    passes();
    for (const std::int64_t step : c.steps) {
      clock.step(step);
      passes();
    }
    clock.pass(kMinute);
    auto r = delete_expired(*store_, clock.clock);
    ASSERT_TRUE(r) << format_storage_error(r.error());
    EXPECT_EQ(count("SELECT COUNT(*) FROM connection_history WHERE id LIKE 'seen-%'"), seen);
    EXPECT_EQ(count("SELECT COUNT(*) FROM traffic_samples"), seen);
    EXPECT_EQ(count("SELECT COUNT(*) FROM connection_history WHERE id = 'truly-old'"), c.old_goes ? 0 : 1);
  }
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
