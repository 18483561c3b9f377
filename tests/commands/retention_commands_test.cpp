// The retention commands through the handler: the stored periods, their
// clamps, and the clean-up that set_retention_settings and
// run_retention_cleanup apply.

#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "core/wall_clock.hpp"
#include "storage/raw_access.hpp"
#include "storage/storage.hpp"
#include "storage/traffic.hpp"

namespace pelvorn::commands {
namespace {

// Milliseconds in a day: 24 * 60 * 60 * 1000.
constexpr std::int64_t kDay = 86'400'000;

// Rows are aged by back-dating them from the real clock, so the clean-up can run against the
// present time without a fake one.
class RetentionCommands : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    register_store();
  }

  // After what the passes held back was written, as another program would
  // see the file.
  void exec(const std::string& sql) {
    ASSERT_TRUE(storage::flush_deferred_writes(*store_));
    ASSERT_TRUE(
        pelvorn::storage::with_raw_connection(*store_, [&](storage::Connection& c) { return c.execute_batch(sql); }));
  }

  // A history row last seen `days_ago` days before now.
  void add_history(const std::string& id, std::int64_t days_ago) {
    // The id goes into the SQL text as it stands, so it must not contain a single quote.
    // first_seen is 0 for every row, so a row that survives a clean-up was judged by last_seen.
    exec("INSERT INTO connection_history (id, first_seen, last_seen, is_active, hit_count, pid, process_name, "
         "local_ip, local_port, remote_ip, remote_port, protocol, direction) VALUES ('" +
         id + "', 0, " + std::to_string(wall_clock_ms() - days_ago * kDay) +
         ", 0, 1, 1, 'p.exe', '10.0.0.1', 1, '8.8.8.8', 443, 'TCP', 'outbound')");
  }
  void add_sample(std::int64_t days_ago) {
    ASSERT_TRUE(storage::insert_traffic_sample(*store_, wall_clock_ms() - days_ago * kDay, 1, 1));
  }

  // History rows 2, 20 and 200 days old; samples 2, 5 and 50 days old.
  void fill() {
    // No age equals a period applied after a fill (30, 10, 7 or 4 days). The nearest is a day
    // away, so the time that passes between writing and cleaning up does not tip a row over.
    add_history("h2", 2);
    add_history("h20", 20);
    add_history("h200", 200);
    for (std::int64_t d : {2, 5, 50}) add_sample(d);
  }
};

TEST_F(RetentionCommands, StoredPeriodsReadWithDefaultsAndClamps) {
  EXPECT_EQ(call("get_retention_settings").json, R"({"historyRetentionDays":30,"trafficRetentionDays":7})");
  struct Case {
    const char* history;
    const char* traffic;
    const char* answer;
  };
  // Text that is no number falls back to the default, while a number out of range is clamped: 0
  // becomes 1 and 999 becomes 90. -5 and 4294967296 (2^32) are treated like unreadable text, not
  // clamped, and give 30 and 7.
  for (const Case& c : {Case{"abc", "", R"({"historyRetentionDays":30,"trafficRetentionDays":7})"},
                        Case{"+12", "3", R"({"historyRetentionDays":12,"trafficRetentionDays":3})"},
                        Case{"0", "999", R"({"historyRetentionDays":1,"trafficRetentionDays":90})"},
                        Case{"-5", "4294967296", R"({"historyRetentionDays":30,"trafficRetentionDays":7})"}}) {
    ASSERT_TRUE(storage::upsert_meta(*store_, "history_retention_days", c.history));
    ASSERT_TRUE(storage::upsert_meta(*store_, "traffic_retention_days", c.traffic));
    EXPECT_EQ(call("get_retention_settings").json, c.answer) << c.history << " " << c.traffic;
  }
}

TEST_F(RetentionCommands, SettingClampsStoresAndCleansUpAtOnce) {
  struct Case {
    const char* args;
    const char* answer;
    const char* history_meta;
    const char* traffic_meta;
  };
  // History is held to 1 to 365 days and traffic to at most 90. The clamped number is what gets
  // stored, so the answer, the meta rows and the next read agree.
  for (const Case& c :
       {Case{R"({"historyRetentionDays":0,"trafficRetentionDays":1000})",
             R"({"historyRetentionDays":1,"trafficRetentionDays":90})", "1", "90"},
        Case{R"({"historyRetentionDays":400,"trafficRetentionDays":7})",
             R"({"historyRetentionDays":365,"trafficRetentionDays":7})", "365", "7"},
        Case{R"({"historyRetentionDays":10,"trafficRetentionDays":4,"extra":true})",
             R"({"historyRetentionDays":10,"trafficRetentionDays":4})", "10", "4"}}) {
    const auto r = call("set_retention_settings", c.args);
    ASSERT_TRUE(r.ok) << r.json;
    EXPECT_EQ(r.json, c.answer);
    EXPECT_EQ(*storage::get_meta(*store_, "history_retention_days"), c.history_meta);
    EXPECT_EQ(*storage::get_meta(*store_, "traffic_retention_days"), c.traffic_meta);
    EXPECT_EQ(call("get_retention_settings").json, c.answer);
  }

  // The last settings (10 and 4 days) were applied by the set itself.
  fill();
  // Only h2 is within 10 days, so h20 and h200 go; of the samples aged 2, 5 and 50 days only the
  // first is within 4. One row is left in each table.
  ASSERT_TRUE(call("set_retention_settings", R"({"historyRetentionDays":10,"trafficRetentionDays":4})").ok);
  EXPECT_EQ(*storage::count_history_rows(*store_), 1);
  EXPECT_EQ(*storage::count_traffic_samples(*store_), 1);
}

TEST_F(RetentionCommands, BadArgumentsStoreNothing) {
  // Both arguments are checked before the history period is stored: the last two cases carry a
  // valid 10 beside a missing or null traffic period, and the stored value still reads 30
  // afterwards.
  for (const char* args : {R"({"historyRetentionDays":-1,"trafficRetentionDays":7})",
                           R"({"historyRetentionDays":2.5,"trafficRetentionDays":7})",
                           R"({"historyRetentionDays":4294967296,"trafficRetentionDays":7})",
                           R"({"historyRetentionDays":"10","trafficRetentionDays":7})",
                           R"({"historyRetentionDays":10})", R"({"historyRetentionDays":10,"trafficRetentionDays":null})"}) {
    EXPECT_FALSE(call("set_retention_settings", args).ok) << args;
  }
  EXPECT_EQ(*storage::get_meta(*store_, "history_retention_days"), "30");
  // 4294967295 is the largest value the argument takes; it is clamped.
  EXPECT_EQ(call("set_retention_settings", R"({"historyRetentionDays":4294967295,"trafficRetentionDays":7})").json,
            R"({"historyRetentionDays":365,"trafficRetentionDays":7})");
}

TEST_F(RetentionCommands, CleanupReportsDeletedAndRemainingRows) {
  EXPECT_EQ(call("run_retention_cleanup").json,
            R"({"historyDeleted":0,"trafficDeleted":0,"historyRemaining":0,"trafficRemaining":0})");
  // 30 days removes h200 and keeps h2 and h20; 7 days removes the 50-day sample and keeps those of
  // 2 and 5 days.
  fill();
  // Defaults: 30 and 7 days.
  EXPECT_EQ(call("run_retention_cleanup").json,
            R"({"historyDeleted":1,"trafficDeleted":1,"historyRemaining":2,"trafficRemaining":2})");
  // A second run finds nothing more to delete; the remaining figures count the whole table, not
  // the last pass.
  EXPECT_EQ(call("run_retention_cleanup").json,
            R"({"historyDeleted":0,"trafficDeleted":0,"historyRemaining":2,"trafficRemaining":2})");
}

TEST_F(RetentionCommands, AFailedCleanupAfterSettingIsIgnored) {
  fill();
  // Makes the traffic step of the clean-up fail, while the periods, which live in meta, can still
  // be stored.
  exec("DROP TABLE traffic_samples;");
  const auto set = call("set_retention_settings", R"({"historyRetentionDays":10,"trafficRetentionDays":4})");
  ASSERT_TRUE(set.ok) << set.json;
  EXPECT_EQ(set.json, R"({"historyRetentionDays":10,"trafficRetentionDays":4})");
  // The history step ran before the failing one and stays done.
  EXPECT_EQ(*storage::count_history_rows(*store_), 1);

  // Run by its own command, the clean-up reports the failure that the setter passes over.
  const auto run = call("run_retention_cleanup");
  EXPECT_FALSE(run.ok);
  // rfind with position 0 matches only at the very start; the leading quote opens the JSON string.
  EXPECT_EQ(run.json.rfind("\"sqlite error: ", 0), 0u) << run.json;
}

TEST_F(RetentionCommands, StoreFailuresOfReadingAndWritingAnswerTheirText) {
  exec("DROP TABLE meta;");
  // Unlike get_notifications_enabled, reading the periods does not fall back to defaults when the
  // store fails: both commands reject.
  for (const auto& [command, args] : {std::pair{"get_retention_settings", "{}"},
                                      std::pair{"set_retention_settings",
                                                R"({"historyRetentionDays":10,"trafficRetentionDays":4})"}}) {
    const auto r = call(command, args);
    EXPECT_FALSE(r.ok) << command;
    EXPECT_EQ(r.json.rfind("\"sqlite error: ", 0), 0u) << command << ": " << r.json;
  }
}

}  // namespace
}  // namespace pelvorn::commands
