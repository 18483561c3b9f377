/*
 * Exercises the alert functions against a real SQLite store that the base fixture opens for each
 * test. Rows get in by two paths: a helper inserts finished alerts directly when only listing,
 * counting or acknowledging matters, and the raise functions build alerts from asks or firewall
 * audit entries when the built text, id and duplicate handling matter. Results are then checked
 * both in the returned value and in the table itself. Store failures are provoked with plain SQL,
 * by dropping the table or adding a trigger, and must come back as error text.
 */
#include "alerts/alert_raising.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "storage/alerts.hpp"
#include "storage/store_fixture.hpp"

namespace pelvorn::alerts {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

class AlertRaisingTest : public storage::StoreTest {
 protected:
  // Goes straight to the storage layer, so the test picks the id, time and read flag itself. A
  // store error and an insert that added nothing both become false here, so reusing an id within a
  // test counts as a failure.
  void add(std::string id, std::int64_t ts, AlertCategory category, bool read = false) {
    SecurityAlert a;
    a.id = std::move(id);
    a.timestamp = ts;
    a.category = category;
    a.title = "t";
    a.read = read;
    ASSERT_TRUE(storage::insert_security_alert(*store_, a).value_or(false));
  }

  // Reduces the result to ids in the order returned, which lets the matchers check order and
  // content together. On an error it records a failure and yields an empty list, so an expected
  // empty result cannot hide a failed query. The error text is read only when the check fails,
  // because a successful result holds none.
  std::vector<std::string> listed(std::uint64_t limit, std::optional<std::string> category, bool unread_only) {
    auto r = list_alerts(*store_, limit, category, unread_only);
    EXPECT_TRUE(r) << r.error();
    std::vector<std::string> ids;
    for (const auto& a : r.value_or(std::vector<SecurityAlert>{})) ids.push_back(a.id);
    return ids;
  }
};

// The fixed address, port and protocol reappear in the expected detail texts, so changing them
// here means changing those strings too.
PendingAsk ask(std::string id, std::string process = "app.exe") {
  PendingAsk a;
  a.id = std::move(id);
  a.timestamp = 1234;
  a.process_name = std::move(process);
  a.executable_path = "C:\\Apps\\app.exe";
  a.remote_ip = "203.0.113.5";
  a.remote_port = 443;
  a.protocol = "TCP";
  a.direction = "outbound";
  return a;
}

TEST_F(AlertRaisingTest, ListBoundsTheLimitAndFiltersUnreadByCategory) {
  // 510 rows are ten more than the upper bound of 500 checked below. Their times run from 0 to
  // 509, so both ask alerts are newer than all of them.
  for (int i = 0; i < 510; ++i) add("c" + std::to_string(i), i, AlertCategory::connection);
  add("a-read", 1000, AlertCategory::ask, true);
  add("a-unread", 999, AlertCategory::ask);

  // A limit of 0 is raised to 1 rather than giving an empty list or no bound; the one row left is
  // the newest, at time 1000.
  EXPECT_THAT(listed(0, std::nullopt, false), ElementsAre("a-read"));
  EXPECT_THAT(listed(10000, std::nullopt, false), SizeIs(500));
  // Newest first: times 1000, 999 and then 509, the last of the loop.
  EXPECT_THAT(listed(3, std::nullopt, false), ElementsAre("a-read", "a-unread", "c509"));
  EXPECT_THAT(listed(50, "ask", true), ElementsAre("a-unread"));
  // An unknown category is an ordinary filter that matches nothing, not an error.
  EXPECT_THAT(listed(50, "no-such-category", false), IsEmpty());
}

TEST_F(AlertRaisingTest, CountAndAcknowledge) {
  add("a1", 1, AlertCategory::ask);
  add("f1", 2, AlertCategory::firewall);
  add("f2", 3, AlertCategory::firewall);
  EXPECT_EQ(unread_alert_count(*store_), 3);

  EXPECT_EQ(acknowledge_alert(*store_, "a1"), true);
  EXPECT_EQ(acknowledge_alert(*store_, "a1"), false);  // already read
  EXPECT_EQ(acknowledge_alert(*store_, "missing"), false);
  // The result is the number of alerts changed, here f1 and f2. Acknowledging without a category
  // then finds nothing left, since a1 was read earlier.
  EXPECT_EQ(acknowledge_all_alerts(*store_, "firewall"), 2u);
  EXPECT_EQ(acknowledge_all_alerts(*store_, std::nullopt), 0u);
  EXPECT_EQ(unread_alert_count(*store_), 0);
}

TEST_F(AlertRaisingTest, StoreErrorsComeBackAsText) {
  exec("DROP TABLE security_alerts;");
  auto listed_alerts = list_alerts(*store_, 10, std::nullopt, false);
  ASSERT_FALSE(listed_alerts);
  EXPECT_THAT(listed_alerts.error(), ::testing::StartsWith("sqlite error: "));
  // These check whether a result is present, not its value: a count of zero or a false answer
  // would still pass as a success.
  EXPECT_FALSE(unread_alert_count(*store_));
  EXPECT_FALSE(acknowledge_alert(*store_, "x"));
  EXPECT_FALSE(acknowledge_all_alerts(*store_, std::nullopt));
}

TEST_F(AlertRaisingTest, AskAlertsAreStoredOnceAndOnlyNewOnesReturned) {
  auto first = raise_ask_alerts(*store_, {ask("ask:app.exe:203.0.113.5:443:TCP")});
  ASSERT_TRUE(first) << first.error();
  ASSERT_THAT(*first, SizeIs(1));
  const SecurityAlert& a = first->front();
  // The alert id is the ask's own id with "ask:" put in front, so an ask id that already starts
  // that way shows the prefix twice.
  EXPECT_EQ(a.id, "ask:ask:app.exe:203.0.113.5:443:TCP");
  EXPECT_EQ(a.title, "Allow app.exe?");
  EXPECT_EQ(a.detail, "app.exe wants to connect to 203.0.113.5:443 (TCP)");
  EXPECT_EQ(a.category, AlertCategory::ask);
  EXPECT_EQ(a.severity, AlertSeverity::warning);
  EXPECT_EQ(a.timestamp, 1234);
  EXPECT_FALSE(a.read);
  EXPECT_EQ(a.ask_id, "ask:app.exe:203.0.113.5:443:TCP");
  EXPECT_EQ(a.executable_path, "C:\\Apps\\app.exe");
  EXPECT_EQ(a.remote_port, 443);
  EXPECT_EQ(a.domain, std::nullopt);
  EXPECT_EQ(a.connection_id, std::nullopt);

  auto stored = storage::load_security_alerts(*store_, 10, std::nullopt, false);
  ASSERT_TRUE(stored);
  // Comparing whole records shows that the returned alert and the stored row agree in every field
  // the comparison covers, not just those listed above.
  EXPECT_THAT(*stored, ElementsAre(a));

  // One known ask and one new one in the same batch: the known one is skipped without an error,
  // and only the new one is returned.
  auto again = raise_ask_alerts(*store_, {ask("ask:app.exe:203.0.113.5:443:TCP"), ask("ask:new")});
  ASSERT_TRUE(again);
  ASSERT_THAT(*again, SizeIs(1));
  EXPECT_EQ(again->front().id, "ask:ask:new");
  EXPECT_EQ(count("SELECT count(*) FROM security_alerts"), 2);
}

TEST_F(AlertRaisingTest, AskAlertTextsShowAHostileNameAsItIs) {
  // The name holds a line break and the UTF-8 bytes of U+202E, which reverses text direction. The
  // title and detail must spell both out visibly, while the process name field keeps the raw
  // bytes.
  const std::string name = "ev\nil\xE2\x80\xAEtxt.exe";
  const SecurityAlert a = ask_alert(ask("ask:1", name));
  EXPECT_EQ(a.title, "Allow ev\\nilU+202Etxt.exe?");
  EXPECT_EQ(a.detail, "ev\\nilU+202Etxt.exe wants to connect to 203.0.113.5:443 (TCP)");
  EXPECT_EQ(a.process_name, name) << "the record keeps the system's bytes";
}

TEST_F(AlertRaisingTest, AskAlertFailureKeepsEarlierAlertsStoredButUnreturned) {
  // The trigger lets the first insert through, as the table is still empty, and aborts the second.
  // The batch therefore fails halfway.
  exec(R"sql(
    CREATE TRIGGER only_one BEFORE INSERT ON security_alerts
    WHEN (SELECT count(*) FROM security_alerts) >= 1
    BEGIN SELECT RAISE(ABORT, 'alerts full'); END;)sql");
  auto r = raise_ask_alerts(*store_, {ask("ask:1"), ask("ask:2")});
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), ::testing::HasSubstr("alerts full"));
  // The batch is not rolled back: ask:1 stays stored although the caller received only the error.
  EXPECT_EQ(count("SELECT count(*) FROM security_alerts WHERE id = 'ask:ask:1'"), 1);
}

TEST_F(AlertRaisingTest, FirewallActionsGiveTheirTitleAndSeverity) {
  struct Case {
    std::string_view action;
    std::string_view title;
    AlertSeverity severity;
  };
  const Case cases[] = {
      {"ask_allowed", "Connection allowed", AlertSeverity::info},
      {"ask_blocked", "Connection blocked", AlertSeverity::warning},
      {"windows_sync", "Synced with Windows Firewall", AlertSeverity::info},
      {"windows_sync_via_helper", "Synced with Windows Firewall", AlertSeverity::info},
      {"lockdown_exited", "Lockdown ended", AlertSeverity::warning},
      {"settings_changed", "Firewall settings changed", AlertSeverity::info},
      {"app_rule_updated", "App firewall rule updated", AlertSeverity::info},
      {"app_rule_deleted", "App firewall rule cleared", AlertSeverity::info},
  };
  for (const auto& c : cases) {
    auto kind = firewall_alert_kind(c.action);
    ASSERT_TRUE(kind) << c.action;
    EXPECT_EQ(kind->title, c.title) << c.action;
    EXPECT_EQ(kind->severity, c.severity) << c.action;
  }
  // Actions match exactly: case matters, a trailing space is not trimmed, and anything unlisted
  // has no alert kind.
  for (std::string_view other : {"", "Settings_Changed", "settings_changed ", "rule_written"}) {
    EXPECT_FALSE(firewall_alert_kind(other)) << other;
  }
}

TEST_F(AlertRaisingTest, FirewallAlertIsStoredOncePerAuditEntry) {
  auto first = raise_firewall_alert(*store_, 12, 5000, "settings_changed", "mode=askToConnect", std::nullopt,
                                    std::nullopt);
  ASSERT_TRUE(first) << first.error();
  // There are two layers to check: the outer one says whether the store worked, the inner one
  // whether a new alert was made.
  ASSERT_TRUE(*first);
  const SecurityAlert& a = **first;
  EXPECT_EQ(a.id, "audit:12");
  EXPECT_EQ(a.timestamp, 5000);
  EXPECT_EQ(a.category, AlertCategory::firewall);
  EXPECT_EQ(a.severity, AlertSeverity::info);
  EXPECT_EQ(a.title, "Firewall settings changed");
  EXPECT_EQ(a.detail, "mode=askToConnect");
  EXPECT_FALSE(a.read);
  EXPECT_EQ(a.process_name, std::nullopt);

  auto stored = storage::load_security_alerts(*store_, 10, std::nullopt, false);
  ASSERT_TRUE(stored);
  EXPECT_THAT(*stored, ElementsAre(a));

  // The audit number alone decides what is a duplicate. A different time and detail under number
  // 12 still give success without an alert.
  auto again = raise_firewall_alert(*store_, 12, 6000, "settings_changed", "other", std::nullopt, std::nullopt);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);

  auto rule = raise_firewall_alert(*store_, 13, 7000, "app_rule_deleted", "cleared", "app.exe", "C:\\app.exe");
  ASSERT_TRUE(rule && *rule);
  EXPECT_EQ((*rule)->process_name, "app.exe");
  EXPECT_EQ((*rule)->executable_path, "C:\\app.exe");

  // An action without an alert kind is also a success without an alert, and it writes nothing: the
  // count below stays at the rows for 12 and 13.
  auto unknown = raise_firewall_alert(*store_, 14, 7000, "Settings_Changed", "x", std::nullopt, std::nullopt);
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(*unknown);
  EXPECT_EQ(count("SELECT count(*) FROM security_alerts"), 2);
}

TEST_F(AlertRaisingTest, FirewallAlertStoreFailureIsText) {
  exec("DROP TABLE security_alerts;");
  // The action must be a known one, as an unknown one yields no alert and would not show the
  // insert failing.
  auto r = raise_firewall_alert(*store_, 1, 1, "windows_sync", "", std::nullopt, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), ::testing::StartsWith("sqlite error: "));
}

}  // namespace
}  // namespace pelvorn::alerts
