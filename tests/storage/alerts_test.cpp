/*
 * Tests the alert table and the history lookup against a real database file, created anew for each
 * test. Alerts go in through insert and come back through the filtered list, and the typed calls
 * change nothing in them but the read mark; raw SQL puts in values that the alert type cannot
 * express. The last tests fill the history through a live snapshot and ask which ids have a row,
 * both straight after the snapshot and once the table has been changed since.
 */
#include "storage/alerts.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "storage/raw_access.hpp"
#include "storage/snapshot.hpp"
#include "support/temp_dir.hpp"

namespace pelvorn::storage {
namespace {

using pelvorn::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Leaves the executable path, domain, ask id and read mark at their defaults; tests set these
// where they matter.
SecurityAlert alert(std::string id, std::int64_t ts, AlertCategory category = AlertCategory::connection) {
  SecurityAlert a;
  a.id = std::move(id);
  a.timestamp = ts;
  a.category = category;
  a.severity = AlertSeverity::warning;
  a.title = "New connection";
  a.detail = "app.exe -> 1.2.3.4:443";
  a.process_name = "app.exe";
  a.remote_ip = "1.2.3.4";
  a.remote_port = 443;
  a.protocol = "TCP";
  a.connection_id = "c1";
  return a;
}

class AlertStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = open_database(dir_ / "pelvorn.db");
    ASSERT_TRUE(s) << format_storage_error(s.error());
    store_ = *s;
  }

  // True means a new row, false an id that was already there. A storage error gives false too, but
  // is recorded as a failure, so expecting false cannot hide it.
  bool insert(const SecurityAlert& a) {
    auto r = insert_security_alert(*store_, a);
    EXPECT_TRUE(r) << format_storage_error(r.error());
    return r && *r;
  }

  // Gives the ids in the order the store returns them. The category is the stored text, and none
  // means all categories. An error gives an empty list but also fails the test.
  std::vector<std::string> listed(std::int64_t limit, std::optional<std::string> category, bool unread_only) {
    auto r = load_security_alerts(*store_, limit, category, unread_only);
    EXPECT_TRUE(r) << format_storage_error(r.error());
    std::vector<std::string> ids;
    if (r) {
      for (const auto& a : *r) ids.push_back(a.id);
    }
    return ids;
  }

  // A failed ASSERT leaves only this helper; the calling test runs on.
  void exec(const std::string& sql) {
    auto r = pelvorn::storage::with_raw_connection(*store_, [&](Connection& c) { return c.execute_batch(sql); });
    ASSERT_TRUE(r) << format_storage_error(r.error());
  }

  TempDir dir_;
  StorageHandle store_;
};

TEST_F(AlertStoreTest, StoresEachIdOnceAndKeepsTheFirstRow) {
  SecurityAlert first = alert("conn:c1", 1000);
  ASSERT_TRUE(insert(first));
  // Marked before the second insert, to show that a refused duplicate leaves the read mark alone
  // as well as the title and time.
  ASSERT_TRUE(*mark_alert_read(*store_, "conn:c1"));

  SecurityAlert again = alert("conn:c1", 2000);
  again.title = "changed";
  EXPECT_FALSE(insert(again));

  auto stored = load_security_alerts(*store_, 10, std::nullopt, false);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 1u);
  first.read = true;
  EXPECT_EQ((*stored)[0], first);
}

TEST_F(AlertStoreTest, RoundTripsEveryFieldAndAbsentValues) {
  SecurityAlert full = alert("ask:x", 5, AlertCategory::ask);
  full.severity = AlertSeverity::critical;
  full.read = true;
  full.executable_path = "C:\\app.exe";
  full.domain = "example.com";
  full.ask_id = "ask:x";
  // Severity and the optional fields stay unset, to show that absent values come back absent. Its
  // time, 4, puts it after the other alert's 5 in the list.
  SecurityAlert bare;
  bare.id = "audit:1";
  bare.timestamp = 4;
  bare.category = AlertCategory::firewall;
  bare.title = "t";
  ASSERT_TRUE(insert(full));
  ASSERT_TRUE(insert(bare));
  auto stored = load_security_alerts(*store_, 10, std::nullopt, false);
  ASSERT_TRUE(stored);
  EXPECT_THAT(*stored, ElementsAre(full, bare));
}

TEST_F(AlertStoreTest, ListFiltersByCategoryAndUnreadNewestFirst) {
  ASSERT_TRUE(insert(alert("a", 1000, AlertCategory::firewall)));
  ASSERT_TRUE(insert(alert("b", 2000, AlertCategory::connection)));
  ASSERT_TRUE(insert(alert("c", 3000, AlertCategory::firewall)));
  ASSERT_TRUE(insert(alert("d", 4000, AlertCategory::ask)));
  ASSERT_TRUE(*mark_alert_read(*store_, "c"));

  EXPECT_THAT(listed(10, std::nullopt, false), ElementsAre("d", "c", "b", "a"));
  EXPECT_THAT(listed(2, std::nullopt, false), ElementsAre("d", "c"));
  // A negative limit means no limit; c is left out because it was marked read.
  EXPECT_THAT(listed(-1, std::nullopt, true), ElementsAre("d", "b", "a"));
  EXPECT_THAT(listed(10, "firewall", false), ElementsAre("c", "a"));
  EXPECT_THAT(listed(10, "firewall", true), ElementsAre("a"));
  EXPECT_THAT(listed(1, "firewall", false), ElementsAre("c"));  // the limit follows the category
  // The category is matched by exact case, and an unknown one finds nothing instead of being
  // ignored.
  EXPECT_THAT(listed(10, "Firewall", false), IsEmpty());
  EXPECT_THAT(listed(0, std::nullopt, false), IsEmpty());
}

TEST_F(AlertStoreTest, ReadMarksChangeOnlyUnreadAlerts) {
  for (auto [id, cat] : {std::pair{"f1", AlertCategory::firewall}, {"f2", AlertCategory::firewall},
                         {"c1", AlertCategory::connection}, {"s1", AlertCategory::security}}) {
    ASSERT_TRUE(insert(alert(id, 1, cat)));
  }
  EXPECT_EQ(*count_unread_alerts(*store_), 4);
  EXPECT_TRUE(*mark_alert_read(*store_, "f1"));
  EXPECT_FALSE(*mark_alert_read(*store_, "f1"));  // already read
  // False covers both cases, an alert already read and an id that does not exist.
  EXPECT_FALSE(*mark_alert_read(*store_, "missing"));
  EXPECT_EQ(*count_unread_alerts(*store_), 3);

  // The result counts the rows changed, not the rows matched: f1 was read already, so only f2
  // counts. The next call then finds c1 and s1, and the one after it nothing.
  EXPECT_EQ(*mark_all_alerts_read(*store_, "firewall"), 1u);
  // The alerts share one timestamp, so their order in the list is not relied on.
  EXPECT_THAT(listed(10, std::nullopt, true), ::testing::UnorderedElementsAre("c1", "s1"));
  EXPECT_EQ(*mark_all_alerts_read(*store_, std::nullopt), 2u);
  EXPECT_EQ(*mark_all_alerts_read(*store_, std::nullopt), 0u);
  EXPECT_EQ(*count_unread_alerts(*store_), 0);
}

TEST_F(AlertStoreTest, StoredTextsAndPortsReadBackWithoutFailing) {
  ASSERT_TRUE(insert(alert("high", 3)));
  ASSERT_TRUE(insert(alert("low", 2)));
  ASSERT_TRUE(insert(alert("none", 1)));
  exec("UPDATE security_alerts SET remote_port = 70000, category = 'Firewall', severity = 'Critical' "
       "WHERE id = 'high';"
       "UPDATE security_alerts SET remote_port = -5, category = 'other' WHERE id = 'low';"
       "UPDATE security_alerts SET remote_port = NULL WHERE id = 'none';");
  auto stored = load_security_alerts(*store_, 10, std::nullopt, false);
  ASSERT_TRUE(stored) << format_storage_error(stored.error());
  ASSERT_EQ(stored->size(), 3u);
  // Ports are clamped to the range, not cut to 16 bits, which would turn 70000 into 4464 and -5
  // into 65531. A NULL stays absent and does not become 0.
  EXPECT_EQ((*stored)[0].remote_port, 65535);
  // Texts that are unknown or in another case fall back to connection and info, and the row is
  // still listed.
  EXPECT_EQ((*stored)[0].category, AlertCategory::connection);
  EXPECT_EQ((*stored)[0].severity, AlertSeverity::info);
  EXPECT_EQ((*stored)[1].remote_port, 0);
  EXPECT_EQ((*stored)[1].category, AlertCategory::connection);
  EXPECT_EQ((*stored)[2].remote_port, std::nullopt);

  // Text in the port column is not clamped like a number: this one row makes the whole load fail,
  // good rows included.
  exec("UPDATE security_alerts SET remote_port = 'x' WHERE id = 'none';");
  auto bad = load_security_alerts(*store_, 10, std::nullopt, false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, StorageError::Kind::Sqlite);
}

// Whether the history holds each of these ids, asked as the monitor asks:
// for a pass's records.
std::vector<bool> holds(Storage& store, const std::vector<std::string_view>& ids) {
  std::vector<ConnectionRecord> records(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    records[i].id = ids[i];
    records[i].process_name = "app.exe";
  }
  // Answers go by position, so held[i] is about ids[i] and an id asked twice is answered twice.
  auto held = history_holds(store, records);
  EXPECT_TRUE(held) << format_storage_error(held.error());
  return held ? *held : std::vector<bool>{};
}

TEST_F(AlertStoreTest, HistoryHoldsTellsEachIdWhetherItHasARow) {
  EXPECT_THAT(holds(*store_, {}), IsEmpty());

  ConnectionRecord r;
  r.process_name = "app.exe";
  std::vector<ConnectionRecord> snapshot;
  for (const char* id : {"a", "b", "c"}) {
    r.id = id;
    snapshot.push_back(r);
  }
  // Replacing the live snapshot also enters its records into the history, which is where the
  // lookup finds them.
  ASSERT_TRUE(replace_live_snapshot(*store_, snapshot));
  // The snapshot's own records, each at its place; then others, whose
  // places hold other ids.
  EXPECT_EQ(holds(*store_, {"a", "b", "c"}), (std::vector<bool>{true, true, true}));
  EXPECT_EQ(holds(*store_, {"a", "x", "c", "a", "x"}), (std::vector<bool>{true, false, true, true, false}));

  // Rows of the snapshot's ids deleted since, by another connection and by
  // this one, are no longer found.
  auto other = open_database(dir_ / "pelvorn.db");
  ASSERT_TRUE(other) << format_storage_error(other.error());
  // Deleted behind the back of store_: an answer given from what it remembers of the snapshot
  // would still say true for a.
  ASSERT_TRUE(pelvorn::storage::with_raw_connection(*(*other), 
      [](Connection& c) { return c.execute_batch("DELETE FROM connection_history WHERE id = 'a'"); }));
  EXPECT_EQ(holds(*store_, {"a", "b", "c", "a"}), (std::vector<bool>{false, true, true, false}));
  // This time through the store's own connection. With a already gone, only b is left to be found.
  exec("DELETE FROM connection_history WHERE id = 'c'");
  EXPECT_EQ(holds(*store_, {"c", "a", "b", "c"}), (std::vector<bool>{false, false, true, false}));
}

TEST_F(AlertStoreTest, HistoryHoldsTakesMoreIdsThanOneStatementTakes) {
  // Far past SQLite's host-parameter limit; every third id is known, and
  // one id is asked twice, in different chunks. The history is not as the
  // snapshot left it, so every id is looked up in the file.
  std::vector<std::string> asked;
  std::vector<bool> expected;
  std::vector<ConnectionRecord> snapshot;
  ConnectionRecord r;
  r.process_name = "app.exe";
  // Ids 0, 3 and so on up to 39999 are known, 13334 in all; with id-0 asked again at the end,
  // 13335 answers are true.
  for (int i = 0; i < 40000; ++i) {
    asked.push_back("id-" + std::to_string(i));
    expected.push_back(i % 3 == 0);
    if (i % 3 == 0) {
      r.id = asked.back();
      snapshot.push_back(r);
    }
  }
  asked.push_back("id-0");
  expected.push_back(true);
  ASSERT_TRUE(replace_live_snapshot(*store_, snapshot));
  // No value changes, but it is a write to the table, which is enough for the history to no longer
  // count as the snapshot left it.
  exec("UPDATE connection_history SET hit_count = hit_count WHERE id = 'id-3'");

  // The views point into the strings of asked, so nothing may be added to it from here on.
  const std::vector<std::string_view> views(asked.begin(), asked.end());
  const auto held = holds(*store_, views);
  ASSERT_EQ(held.size(), expected.size());
  // Compared inside EXPECT_TRUE so that a failure prints a count and not 40001 values.
  EXPECT_TRUE(held == expected) << std::count(held.begin(), held.end(), true) << " ids held";
}

}  // namespace
}  // namespace pelvorn::storage
