// The alert log commands through the handler: the list with its limit and
// filters, marking read one by one or all at once, and the unread count.

#include <gtest/gtest.h>

#include <regex>

#include "command_fixture.hpp"
#include "records/alerts.hpp"
#include "storage/raw_access.hpp"

namespace pelvorn::commands {
namespace {

// Runs the alert commands through the handler against a real store and compares the JSON they
// answer. Rows go straight into the table by SQL, so each test fixes ids, times, categories and
// read state itself. The ids of an answer are pulled out in order and compared with a descending
// run of expected ids, which checks the order and the row count at once. The store must be
// registered as shared state before the first call.
class AlertCommands : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    register_store();
  }

  // Alerts "a{first}" to "a{first + count - 1}"; alert i has timestamp
  // 1000 + i, so a higher number is newer. One statement, so that hundreds
  // of rows stay quick.
  void add_alerts(int first, int count, AlertCategory category, bool read) {
    // The first SELECT yields its row without a check, so count must be at least 1. With first 4
    // and count 2 it yields 4, then 5 because 4 < 5, and stops at 5 < 5.
    const std::string sql =
        "WITH RECURSIVE n(i) AS (SELECT " + std::to_string(first) + " UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(first + count - 1) +
        ") INSERT INTO security_alerts (id, timestamp, category, severity, title, detail, read) "
        "SELECT 'a' || i, 1000 + i, '" + std::string(to_text(category)) + "', 'info', 't', '', " +
        (read ? "1" : "0") + " FROM n;";
    ASSERT_TRUE(
        pelvorn::storage::with_raw_connection(*store_, [&](storage::Connection& c) { return c.execute_batch(sql); }));
  }

  static std::vector<std::string> ids(const std::string& json) {
    // The pattern itself contains a parenthesis followed by a quote, which would end a plain raw
    // string, hence the re delimiter.
    static const std::regex id(R"re("id":"([^"]*)")re");
    std::vector<std::string> out;
    for (auto it = std::sregex_iterator(json.begin(), json.end(), id); it != std::sregex_iterator(); ++it) {
      out.push_back((*it)[1]);
    }
    return out;
  }

  static std::vector<std::string> range(int newest, int count) {
    std::vector<std::string> out;
    // range(19, 5) runs from 19 while i > 14, giving a19 down to a15; a count of 0 gives an empty
    // list.
    for (int i = newest; i > newest - count; --i) {
      std::string id = "a";
      id += std::to_string(i);
      out.push_back(std::move(id));
    }
    return out;
  }
};

TEST_F(AlertCommands, ListIsNewestFirstWithItsLimitClamped) {
  add_alerts(0, 300, AlertCategory::connection, false);
  // 600 rows exceed the cap of 500, so the clamp shows. The two batches differ in category and
  // read state, and the capped answer, a599 to a100, spans both.
  add_alerts(300, 300, AlertCategory::ask, true);
  struct Case {
    std::string args;
    std::size_t rows;
  };
  for (const Case& c : {Case{"{}", 100}, Case{R"({"limit":null})", 100}, Case{R"({"limit":0})", 1},
                        Case{R"({"limit":7})", 7}, Case{R"({"limit":1000})", 500}}) {
    const auto r = call("list_security_alerts", c.args);
    ASSERT_TRUE(r.ok) << r.json;
    EXPECT_EQ(ids(r.json), range(599, static_cast<int>(c.rows))) << c.args;
  }
}

TEST_F(AlertCommands, FiltersApplyBeforeTheLimit) {
  add_alerts(0, 20, AlertCategory::ask, false);
  add_alerts(20, 10, AlertCategory::connection, true);
  // The ten newest alerts are all read. Cutting to five first would leave a29 to a25 and then
  // nothing unread; filtering first gives a19 to a15.
  EXPECT_EQ(ids(call("list_security_alerts", R"({"unreadOnly":true,"limit":5})").json), range(19, 5));
  EXPECT_EQ(ids(call("list_security_alerts", R"({"category":"connection"})").json), range(29, 10));
  // The category is compared exactly and not checked against the known ones.
  for (const char* category : {"Ask", "", "nonsense", "ask "}) {
    EXPECT_EQ(call("list_security_alerts", std::string(R"({"category":")") + category + "\"}").json, "[]")
        << category;
  }
  // Both filters must hold together: every connection alert here is read, so none is left.
  EXPECT_EQ(call("list_security_alerts", R"({"category":"connection","unreadOnly":true})").json, "[]");
}

TEST_F(AlertCommands, MarkingOneAlertReadChangesItOnce) {
  add_alerts(0, 2, AlertCategory::security, false);
  EXPECT_EQ(call("mark_security_alert_read", R"({"id":"a1"})").json, "true");
  // The answer tells whether a row changed, so a repeat is false, just like an id in other case or
  // an unknown one.
  EXPECT_EQ(call("mark_security_alert_read", R"({"id":"a1"})").json, "false");
  EXPECT_EQ(call("mark_security_alert_read", R"({"id":"A0"})").json, "false");
  EXPECT_EQ(call("mark_security_alert_read", R"({"id":"missing"})").json, "false");
  EXPECT_EQ(ids(call("list_security_alerts", R"({"unreadOnly":true})").json), range(0, 1));
  EXPECT_EQ(call("get_security_alert_unread_count").json, "1");
  // A missing or non-text id is a failed call, not a false answer.
  EXPECT_FALSE(call("mark_security_alert_read", "{}").ok);
  EXPECT_FALSE(call("mark_security_alert_read", R"({"id":7})").ok);
}

TEST_F(AlertCommands, MarkingAllCountsWhatWasUnreadInTheCategory) {
  add_alerts(0, 3, AlertCategory::ask, false);
  add_alerts(3, 1, AlertCategory::ask, true);
  add_alerts(4, 2, AlertCategory::firewall, false);
  EXPECT_EQ(call("get_security_alert_unread_count").json, "5");
  // Three, not four: a3 was already read and is not counted.
  EXPECT_EQ(call("mark_all_security_alerts_read", R"({"category":"ask"})").json, "3");
  EXPECT_EQ(call("mark_all_security_alerts_read", R"({"category":"ask"})").json, "0");
  EXPECT_EQ(call("mark_all_security_alerts_read", R"({"category":"Firewall"})").json, "0");
  EXPECT_EQ(ids(call("list_security_alerts", R"({"unreadOnly":true})").json), range(5, 2));
  // A null category means all categories, which leaves the two firewall alerts to mark.
  EXPECT_EQ(call("mark_all_security_alerts_read", R"({"category":null})").json, "2");
  EXPECT_EQ(call("get_security_alert_unread_count").json, "0");
}

TEST_F(AlertCommands, StoreFailuresAnswerTheStoreErrorText) {
  ASSERT_TRUE(pelvorn::storage::with_raw_connection(*store_, 
      [](storage::Connection& c) { return c.execute_batch("DROP TABLE security_alerts;"); }));
  for (const char* command : {"list_security_alerts", "mark_all_security_alerts_read",
                              "get_security_alert_unread_count"}) {
    const auto r = call(command);
    EXPECT_FALSE(r.ok) << command;
    EXPECT_EQ(r.json.rfind("\"sqlite error: ", 0), 0u) << command << ": " << r.json;
  }
  // Kept out of the loop because it needs an id: with empty arguments it would fail on those
  // instead of reaching the store.
  const auto r = call("mark_security_alert_read", R"({"id":"a1"})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.json.rfind("\"sqlite error: ", 0), 0u) << r.json;
}

}  // namespace
}  // namespace pelvorn::commands
