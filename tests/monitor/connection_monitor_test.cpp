/*
 * Checks the passes that turn collected connections into stored snapshots, alerts and
 * notifications. Start-up loads a first snapshot silently or falls back to demo rows; a later pass
 * collects, enriches, stores alerts for new outbound connections and notifies them, then handles
 * asks and replaces the snapshot. The tests work on a real store, with fakes for collection,
 * enrichment, clock, printing and notification, and break single steps to see what remains. The
 * last tests cover listing, the repeating loop and the start of its thread.
 */
#include "monitor/connection_monitor.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include <latch>
#include <memory>
#include <mutex>
#include <thread>

#include "fakes/fake_monitor_notifier.hpp"
#include "storage/alerts.hpp"
#include "storage/firewall.hpp"
#include "storage/snapshot.hpp"
#include "storage/store_fixture.hpp"

namespace pelvorn::monitor {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using testing::FakeMonitorNotifier;

constexpr std::int64_t kNow = 1'700'000'000'000;

// The id is free text and is not derived from the addresses, so tests can use short names. The
// records share one process and one remote end, which makes them the same endpoint for asks unless
// a test changes that. The protocol is left at its default, on which the "(TCP)" texts below rely.
ConnectionRecord conn(std::string id, Direction direction = Direction::outbound,
                      std::optional<std::uint8_t> score = std::nullopt) {
  ConnectionRecord r;
  r.id = std::move(id);
  r.timestamp = kNow;
  r.pid = 42;
  r.process_name = "app.exe";
  r.executable_path = "C:\\Apps\\app.exe";
  r.local_ip = "10.0.0.2";
  r.local_port = 50000;
  r.remote_ip = "203.0.113.5";
  r.remote_port = 443;
  r.direction = direction;
  r.threat_score = score;
  return r;
}

// A collector and enrichment that hand out what the test set, a clock that
// reads kNow and printers that keep their lines.
struct FakeSources {
  // Guards the results and printed lines while callbacks run, since one test drives two passes at
  // once.
  std::mutex mutex;
  CollectedConnections next = std::vector<ConnectionRecord>{};
  // Default-constructed, this means success; a test assigns an error to make enrichment fail.
  MonitorResult enrich_result;
  std::vector<std::string> out;
  std::vector<std::string> err;
  std::function<void()> on_enrich;  // runs inside each enrichment
};

class MonitorTest : public storage::StoreTest {
 protected:
  // Builds a new set of callbacks on each call, but all of them share sources_ and notifier_. A
  // change to sources_ therefore also reaches services handed out earlier, and the shared pointers
  // keep the fakes alive as long as a callback exists.
  MonitorServices services() {
    MonitorServices s;
    s.collect = [src = sources_] {
      std::lock_guard lock(src->mutex);
      return src->next;
    };
    s.enrich = [src = sources_](storage::Storage&, std::vector<ConnectionRecord>& records) -> MonitorResult {
      // Runs before the lock is taken. The overlap test waits in here for the other pass, which
      // could never get this far if the mutex were already held.
      if (src->on_enrich) src->on_enrich();
      std::lock_guard lock(src->mutex);
      // The mark is set even when an error is returned, so a stored "Testland" proves that the
      // enriched records, not the collected ones, were saved.
      for (auto& r : records) r.country = "Testland";
      return src->enrich_result;
    };
    s.notifier = notifier_;
    s.clock = [] { return kNow; };
    s.print = [src = sources_](std::string_view line) {
      std::lock_guard lock(src->mutex);
      src->out.emplace_back(line);
    };
    s.print_error = [src = sources_](std::string_view line) {
      std::lock_guard lock(src->mutex);
      src->err.emplace_back(line);
    };
    return s;
  }

  // Writes without the lock, so it must be called while no pass is running.
  void collect(std::vector<ConnectionRecord> records) { sources_->next = std::move(records); }

  void pass_ok() {
    auto r = refresh_live_connections(*store_, services());
    // A failed assertion in a helper ends just the helper; the calling test goes on to its next
    // line.
    ASSERT_TRUE(r) << r.error();
  }

  std::vector<std::string> stored_alert_ids() {
    // The tests count on -1 meaning no limit, as they compare the full list of ids.
    auto r = storage::load_security_alerts(*store_, -1, std::nullopt, false);
    EXPECT_TRUE(r);
    std::vector<std::string> ids;
    // After a failed load the list is empty, so the test reports the failure and goes on instead
    // of reading a missing value.
    for (const auto& a : r.value_or(std::vector<SecurityAlert>{})) ids.push_back(a.id);
    return ids;
  }
  std::vector<std::string> snapshot_ids() {
    auto r = storage::load_connections(*store_, -1);
    EXPECT_TRUE(r);
    std::vector<std::string> ids;
    for (const auto& c : r.value_or(std::vector<ConnectionRecord>{})) ids.push_back(c.id);
    return ids;
  }
  // Three outcomes stay apart: the stored text, nullopt for a key that is not there, and "?" when
  // the read itself failed.
  std::optional<std::string> meta(std::string_view key) { return storage::get_meta(*store_, key).value_or("?"); }

  std::shared_ptr<FakeSources> sources_ = std::make_shared<FakeSources>();
  std::shared_ptr<FakeMonitorNotifier> notifier_ = std::make_shared<FakeMonitorNotifier>();
};

TEST_F(MonitorTest, StartUpStoresTheSnapshotSilentlyAndTheNextPassAlertsOnlyNewOutboundIds) {
  // Start-up must not alert even for the outbound connection: what was open before the program
  // started is not new.
  collect({conn("open-out"), conn("open-in", Direction::inbound)});
  ASSERT_TRUE(load_initial_connections(*store_, services()));
#ifdef _WIN32
  EXPECT_THAT(sources_->out, ElementsAre("Pelvorn: loaded 2 live Windows connections"));
#else
  EXPECT_THAT(sources_->out, ElementsAre("Pelvorn: loaded 2 live Linux connections"));
#endif
  EXPECT_THAT(snapshot_ids(), UnorderedElementsAre("open-out", "open-in"));
  EXPECT_EQ(meta("live_collector"), "1");
  EXPECT_EQ(meta("last_refresh"), std::to_string(kNow));
  EXPECT_THAT(stored_alert_ids(), IsEmpty());
  EXPECT_THAT(notifier_->calls(), IsEmpty());

  // The two known ids come again beside three new ones, of which the inbound one is stored but
  // raises no alert.
  collect({conn("open-out"), conn("open-in", Direction::inbound), conn("new-out"), conn("new-in", Direction::inbound),
           conn("new-out-2")});
  pass_ok();
  EXPECT_THAT(stored_alert_ids(), UnorderedElementsAre("conn:new-out", "conn:new-out-2"));
  ASSERT_EQ(notifier_->calls().size(), 1u);  // one call for all alerts of the pass, in record order
  EXPECT_THAT(notifier_->alert_ids(), ElementsAre("conn:new-out", "conn:new-out-2"));
  EXPECT_THAT(snapshot_ids(), UnorderedElementsAre("open-out", "open-in", "new-out", "new-in", "new-out-2"));

  // Seen once, never again; the stored snapshot carries the enrichment.
  pass_ok();
  EXPECT_EQ(notifier_->calls().size(), 1u);
  // A limit of 1 is enough, as enrichment marks all records alike.
  auto rows = storage::load_connections(*store_, 1);
  ASSERT_TRUE(rows && rows->size() == 1);
  EXPECT_EQ(rows->front().country, "Testland");
}

TEST_F(MonitorTest, TheProgramsOwnSocketsAreListedButRaiseNoAlert) {
  // The program's name lookups and update check open outbound sockets every
  // few seconds; only other processes' new connections are alerts.
  constexpr std::uint32_t kOwnPid = 4242;
  auto own = conn("own-lookup");
  own.pid = kOwnPid;
  auto mine = services();
  mine.own_pid = kOwnPid;
  // The other record keeps pid 42 from conn, so the pid is the one thing here that decides whether
  // an alert is raised.
  collect({own, conn("other-out")});
  ASSERT_TRUE(refresh_live_connections(*store_, mine));
  EXPECT_THAT(stored_alert_ids(), ElementsAre("conn:other-out"));
  EXPECT_THAT(notifier_->alert_ids(), ElementsAre("conn:other-out"));
  EXPECT_THAT(snapshot_ids(), UnorderedElementsAre("own-lookup", "other-out"));
}

TEST_F(MonitorTest, StartUpFallsBackToDemoRowsOnce) {
  sources_->next = std::unexpected(std::string("GetExtendedTable failed: denied"));
  ASSERT_TRUE(load_initial_connections(*store_, services()));
  EXPECT_THAT(sources_->err, ElementsAre("Pelvorn: live collector failed (GetExtendedTable failed: denied), "
                                         "using seed fallback"));
  EXPECT_THAT(sources_->out, ElementsAre("Pelvorn: seeded demo connections"));
  EXPECT_EQ(*storage::count_connection_rows(*store_), 10);
  // Demo rows do not count as live data, so the key that marks a working collector stays unset.
  EXPECT_EQ(meta("live_collector"), std::nullopt);

  // An empty list is no error from the collector, but at start-up it takes the same fallback, with
  // its own message.
  collect({});
  ASSERT_TRUE(load_initial_connections(*store_, services()));
  EXPECT_EQ(sources_->err.back(), "Pelvorn: live collector returned no connections, using seed fallback");
  EXPECT_EQ(sources_->out.size(), 1u);  // the table already had rows: nothing seeded, nothing printed

  // The first live pass replaces the demo snapshot.
  collect({conn("live")});
  pass_ok();
  // The ten demo rows are gone: a pass replaces the snapshot and does not add to it.
  EXPECT_THAT(snapshot_ids(), ElementsAre("live"));
  EXPECT_EQ(meta("live_collector"), "1");
}

TEST_F(MonitorTest, StartUpIgnoresEnrichmentFailureButReturnsStoreFailure) {
  collect({conn("a")});
  // At start-up an enrichment error is dropped and the records are still stored; in a later pass
  // the same error ends the pass, as tested below.
  sources_->enrich_result = std::unexpected(std::string("sqlite error: enrichment"));
  ASSERT_TRUE(load_initial_connections(*store_, services()));
  EXPECT_THAT(snapshot_ids(), ElementsAre("a"));

  // The status keys are held back and cannot fail here; the history can.
  exec("DROP TABLE connection_history;");
  // The collector still delivers "a", so this load gets as far as writing and returns the store's
  // error.
  auto r = load_initial_connections(*store_, services());
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), ::testing::StartsWith("sqlite error: "));

  // The snapshot, held in memory, still has the first load's rows: a
  // failing collector then seeds nothing, so nothing touches the history.
  sources_->next = std::unexpected(std::string("no tables"));
  EXPECT_TRUE(load_initial_connections(*store_, services()));
  EXPECT_THAT(snapshot_ids(), ElementsAre("a"));
}

TEST_F(MonitorTest, NewConnectionAlertSeverityFollowsTheThreatScore) {
  struct Case {
    std::optional<std::uint8_t> score;
    AlertSeverity severity;
    AlertCategory category;
  };
  // The limits are tested from both sides: 60 and above is critical, 40 to 59 a warning, anything
  // lower info. The category changes just at 60, and a missing score counts like 0.
  const Case cases[] = {
      {100, AlertSeverity::critical, AlertCategory::security},
      {60, AlertSeverity::critical, AlertCategory::security},
      {59, AlertSeverity::warning, AlertCategory::connection},
      {40, AlertSeverity::warning, AlertCategory::connection},
      {39, AlertSeverity::info, AlertCategory::connection},
      {0, AlertSeverity::info, AlertCategory::connection},
      {std::nullopt, AlertSeverity::info, AlertCategory::connection},
  };
  for (const auto& c : cases) {
    const SecurityAlert a = new_connection_alert(conn("x", Direction::outbound, c.score));
    // Cast to int because a uint8_t would print as a character; -1 stands for no score.
    EXPECT_EQ(a.severity, c.severity) << (c.score ? int(*c.score) : -1);
    EXPECT_EQ(a.category, c.category) << (c.score ? int(*c.score) : -1);
  }
}

TEST_F(MonitorTest, NewConnectionAlertNamesTheHost) {
  ConnectionRecord named = conn("TCP-10.0.0.2:50000-203.0.113.5:443-42");
  named.domain = "example.org";
  SecurityAlert expected;
  // The alert id is the connection id behind "conn:", so the same connection always gives the same
  // alert id, and that lets the store recognise a repeat.
  expected.id = "conn:TCP-10.0.0.2:50000-203.0.113.5:443-42";
  expected.timestamp = kNow;
  expected.category = AlertCategory::connection;
  expected.severity = AlertSeverity::info;
  expected.title = "New connection \xE2\x80\x94 app.exe";
  expected.detail = "app.exe \xE2\x86\x92 example.org:443 (TCP)";
  expected.process_name = "app.exe";
  expected.executable_path = "C:\\Apps\\app.exe";
  expected.remote_ip = "203.0.113.5";
  expected.remote_port = 443;
  expected.protocol = "TCP";
  expected.domain = "example.org";
  expected.connection_id = "TCP-10.0.0.2:50000-203.0.113.5:443-42";
  EXPECT_EQ(new_connection_alert(named), expected);

  // Without a domain, the text falls back to the remote address.
  EXPECT_EQ(new_connection_alert(conn("x")).detail, "app.exe \xE2\x86\x92 203.0.113.5:443 (TCP)");

  ConnectionRecord udp = conn("udp");
  udp.protocol = Protocol::UDP;
  udp.remote_ip = "*";
  udp.remote_port = 0;
  // Without a path the alert must hold nullopt too, not an empty text.
  udp.executable_path.reset();
  const SecurityAlert u = new_connection_alert(udp);
  EXPECT_EQ(u.detail, "app.exe \xE2\x86\x92 *:0 (UDP)");
  EXPECT_EQ(u.executable_path, std::nullopt);
  EXPECT_EQ(u.domain, std::nullopt);
}

// The texts a person reads show every hidden character of the system's name
// and of the reverse lookup's host written out; the record's fields keep
// the bytes as they were read.
TEST_F(MonitorTest, NewConnectionAlertTextsShowAHostileNameAsItIs) {
  ConnectionRecord hostile = conn("hostile");
  // In a C++ literal a hex escape takes in all hex digits that follow it. These texts work because
  // "[", "t" and "k" are not hex digits; a name going on with a letter from a to f would have to
  // be split into two literals.
  hostile.process_name = "ev\nil FORGED \x1b[31mred\xE2\x80\xAEtxt.exe";
  hostile.executable_path = "/tmp/ev\nil\xE2\x80\xAEtxt.exe";
  hostile.domain = "\xE2\x80\xAEku.oc.elpmaxe\xFF";
  const SecurityAlert a = new_connection_alert(hostile);
  // A newline becomes the two characters \n, the escape byte becomes \x1b and the direction
  // override becomes U+202E. The byte 0xFF, which can't occur in UTF-8, becomes \xff in the detail
  // below.
  EXPECT_EQ(a.title, "New connection \xE2\x80\x94 ev\\nil FORGED \\x1b[31mredU+202Etxt.exe");
  EXPECT_EQ(a.detail, "ev\\nil FORGED \\x1b[31mredU+202Etxt.exe \xE2\x86\x92 U+202Eku.oc.elpmaxe\\xff:443 (TCP)");
  // Raw bytes are kept here because these fields have to match the process, path and host again;
  // escaped text would no longer equal them.
  EXPECT_EQ(a.process_name, hostile.process_name);
  EXPECT_EQ(a.executable_path, hostile.executable_path);
  EXPECT_EQ(a.domain, hostile.domain);
}

TEST_F(MonitorTest, AskModeRecordsAsksAndTheirAlertsAndNotifiesBoth) {
  ASSERT_TRUE(storage::save_firewall_settings(*store_, {FirewallMode::AskToConnect, FirewallProfile::Home}));
  // The rule covers allowed.exe, so of the two new connections just the one of app.exe leads to an
  // ask.
  ASSERT_TRUE(storage::upsert_firewall_rule(*store_, "allowed.exe", std::nullopt, RuleAction::Ask,
                                            RuleAction::Allow, 1));
  ConnectionRecord allowed = conn("allowed");
  allowed.process_name = "allowed.exe";
  // Dropped to agree with the rule, which is stored without a path.
  allowed.executable_path.reset();
  collect({conn("asked"), allowed});
  pass_ok();

  const auto calls = notifier_->calls();
  // The order of the calls is fixed: connection alerts, then the asks, then the alerts about those
  // asks.
  ASSERT_EQ(calls.size(), 3u);
  // The allowed connection is alerted as well; a rule spares it the ask but not the notice.
  EXPECT_THAT(std::get<std::vector<SecurityAlert>>(calls[0]), ::testing::SizeIs(2));  // new connections
  const auto& asks = std::get<std::vector<PendingAsk>>(calls[1]);
  ASSERT_EQ(asks.size(), 1u);
  EXPECT_EQ(asks[0].id, "ask:app.exe:203.0.113.5:443:TCP");
  EXPECT_EQ(asks[0].timestamp, kNow);
  const auto& ask_alerts = std::get<std::vector<SecurityAlert>>(calls[2]);
  ASSERT_EQ(ask_alerts.size(), 1u);
  // The alert puts its own "ask:" in front of an ask id that already starts with "ask:", hence the
  // doubled prefix.
  EXPECT_EQ(ask_alerts[0].id, "ask:ask:app.exe:203.0.113.5:443:TCP");
  EXPECT_EQ(count("SELECT count(*) FROM firewall_pending_asks"), 1);

  // A later pass with the same endpoint asks nothing and notifies nothing.
  pass_ok();
  EXPECT_EQ(notifier_->calls().size(), 3u);
}

TEST_F(MonitorTest, FailingAskStepStillStoresThePass) {
  ASSERT_TRUE(storage::save_firewall_settings(*store_, {FirewallMode::AskToConnect, FirewallProfile::Home}));
  // Takes away the table the ask step writes to, while alerts and snapshot can still be stored.
  exec("DROP TABLE firewall_pending_asks;");
  collect({conn("a")});
  pass_ok();
  EXPECT_THAT(snapshot_ids(), ElementsAre("a"));
  EXPECT_EQ(meta("last_refresh"), std::to_string(kNow));
  EXPECT_THAT(notifier_->ask_ids(), IsEmpty());
  // The connection alert is sent although the later ask step fails.
  EXPECT_THAT(notifier_->alert_ids(), ElementsAre("conn:a"));
}

TEST_F(MonitorTest, AlertStoreFailureLeavesEarlierAlertsUnnotifiedAndThePreviousSnapshot) {
  collect({conn("old")});
  pass_ok();
  // The clock always reads kNow, so a second write of the key would look the same; the marker
  // makes it visible.
  exec("UPDATE meta SET value = 'before' WHERE key = 'last_refresh';");
  const auto calls_before = notifier_->calls().size();
  // One alert, conn:old, is stored already. n1 and n2 bring the count to 3, so the insert for n3
  // aborts and n4 is not reached.
  exec(R"sql(
    CREATE TRIGGER third_alert_fails BEFORE INSERT ON security_alerts
    WHEN (SELECT count(*) FROM security_alerts) >= 3
    BEGIN SELECT RAISE(ABORT, 'alert store full'); END;)sql");

  collect({conn("n1"), conn("n2"), conn("n3"), conn("n4")});
  auto r = refresh_live_connections(*store_, services());
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), ::testing::HasSubstr("alert store full"));
  // Alerts stored before the failure remain; the pass does not roll them back.
  EXPECT_THAT(stored_alert_ids(), UnorderedElementsAre("conn:old", "conn:n1", "conn:n2"));
  // Notifying waits until all connection alerts of the pass are stored, so n1 and n2 are not
  // announced.
  EXPECT_EQ(notifier_->calls().size(), calls_before);
  EXPECT_THAT(snapshot_ids(), ElementsAre("old"));
  EXPECT_EQ(meta("last_refresh"), "before");
}

TEST_F(MonitorTest, CollectionOrEnrichmentFailureStoresNothing) {
  sources_->next = std::unexpected(std::string("GetExtendedTable failed: x"));
  // The collector's text comes back unchanged, without a prefix.
  EXPECT_EQ(refresh_live_connections(*store_, services()), std::unexpected(std::string("GetExtendedTable failed: x")));

  collect({conn("a")});
  sources_->enrich_result = std::unexpected(std::string("sqlite error: dns"));
  EXPECT_EQ(refresh_live_connections(*store_, services()), std::unexpected(std::string("sqlite error: dns")));

  EXPECT_THAT(snapshot_ids(), IsEmpty());
  EXPECT_THAT(stored_alert_ids(), IsEmpty());
  // Not even the time of the refresh is written, so a failed pass can't look like a completed one.
  EXPECT_EQ(meta("last_refresh"), std::nullopt);
}

TEST_F(MonitorTest, OverlappingPassesStoreAndNotifyEachAlertAndAskOnce) {
  ASSERT_TRUE(storage::save_firewall_settings(*store_, {FirewallMode::AskToConnect, FirewallProfile::Home}));
  std::vector<ConnectionRecord> records;
  for (int i = 0; i < 50; ++i) {
    ConnectionRecord r = conn("c" + std::to_string(i));
    // Ports 1000 to 1049 make fifty different endpoints; with one shared port there would be a
    // single ask.
    r.remote_port = static_cast<std::uint16_t>(1000 + i);
    records.push_back(r);
  }
  collect(records);
  // Both passes have collected and enriched before either goes on.
  // A mutex and condition variable rather than std::latch: GCC 12's atomic
  // wait behind std::latch can miss its wake-up with the mingw runtime.
  std::mutex enriched_mutex;
  std::condition_variable enriched_cv;
  int enriched = 0;
  // Captures locals by reference, which holds because both threads are joined before the test
  // returns.
  sources_->on_enrich = [&] {
    std::unique_lock lock(enriched_mutex);
    // The first pass waits and the second wakes it. The count is changed and checked under the
    // mutex, so a wake-up sent before the wait begins is not lost.
    if (++enriched == 2) {
      enriched_cv.notify_all();
    } else {
      enriched_cv.wait(lock, [&] { return enriched >= 2; });
    }
  };

  // Both threads use this one object, so its callbacks have to bear being called at the same time.
  const MonitorServices s = services();
  MonitorResult a, b;
  // Each thread writes its own result, which is read after the join and so needs no lock.
  std::thread t1([&] { a = refresh_live_connections(*store_, s); });
  std::thread t2([&] { b = refresh_live_connections(*store_, s); });
  t1.join();
  t2.join();
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();

  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  // Each record gives one ask and two alerts, one for the connection and one for the ask: 50 asks
  // and 100 alerts in all.
  std::vector<std::string> expected_alerts, expected_asks;
  for (const auto& r : records) {
    expected_alerts.push_back("conn:" + r.id);
    expected_asks.push_back("ask:app.exe:203.0.113.5:" + std::to_string(r.remote_port) + ":TCP");
    expected_alerts.push_back("ask:" + expected_asks.back());
  }
  std::sort(expected_alerts.begin(), expected_alerts.end());
  // Sorted because either pass may win any of the alerts. An alert announced by both would appear
  // twice and break the equality.
  EXPECT_EQ(sorted(notifier_->alert_ids()), expected_alerts);
  EXPECT_EQ(sorted(stored_alert_ids()), expected_alerts);
  EXPECT_EQ(sorted(notifier_->ask_ids()), sorted(expected_asks));
  EXPECT_EQ(snapshot_ids().size(), records.size());
  // Two passes over the same fifty connections leave 50 history rows, not 100.
  EXPECT_EQ(count("SELECT count(*) FROM connection_history"), 50);
}

TEST_F(MonitorTest, RefreshAndListReturnsTheNewestRowsOfItsPass) {
  std::vector<ConnectionRecord> records;
  for (int i = 0; i < 5; ++i) {
    ConnectionRecord r = conn("r" + std::to_string(i));
    // Rising times make "newest" definite: with a limit of 3, r4, r3 and r2 are returned.
    r.timestamp = kNow + i;
    records.push_back(r);
  }
  collect(records);
  auto listed = refresh_and_list_connections(*store_, services(), 3);
  ASSERT_TRUE(listed) << listed.error();
  std::vector<std::string> ids;
  for (const auto& r : *listed) ids.push_back(r.id);
  EXPECT_THAT(ids, ElementsAre("r4", "r3", "r2"));

  sources_->next = std::unexpected(std::string("GetExtendedTable failed: y"));
  // The rows of the earlier pass are still stored, but a failed pass returns its error and not
  // that older list.
  EXPECT_EQ(refresh_and_list_connections(*store_, services(), 3).error(), "GetExtendedTable failed: y");
}

TEST_F(MonitorTest, LoopSleepsBeforeEachPassAndPrintsFailures) {
  sources_->next = std::unexpected(std::string("GetExtendedTable failed: z"));
  std::vector<std::chrono::milliseconds> sleeps;
  int passes_seen_before_sleep = 0;
  connection_monitor_loop(store_, services(), std::chrono::milliseconds(7), [&](std::chrono::milliseconds d) {
    // Adds the failures printed before each sleep: 0, then 1, then 2. A loop that ran a pass
    // before its first sleep would give a larger sum.
    passes_seen_before_sleep += static_cast<int>(sources_->err.size());
    sleeps.push_back(d);
    // Returning false at the third sleep ends the loop without another pass, so there are three
    // sleeps but two messages. It also shows that a failed pass does not stop the loop.
    return sleeps.size() <= 2;  // two passes, then stop
  });
  EXPECT_THAT(sleeps, ElementsAre(std::chrono::milliseconds(7), std::chrono::milliseconds(7),
                                  std::chrono::milliseconds(7)));
  EXPECT_EQ(passes_seen_before_sleep, 0 + 1 + 2);  // the first sleep comes before any pass
  EXPECT_THAT(sources_->err,
              ElementsAre("Pelvorn monitor: GetExtendedTable failed: z", "Pelvorn monitor: GetExtendedTable failed: z"));
}

TEST_F(MonitorTest, ThreadIsNamedAndHoldsItsOwnStoreReference) {
  std::string started_name;
  // Keeps the thread's work without running it, so no loop starts and the store reference it holds
  // can be counted.
  std::function<void()> body;
  ASSERT_TRUE(start_connection_monitor(store_, services(), [&](std::string_view name, std::function<void()> b) {
    started_name = std::string(name);
    body = std::move(b);
    return true;
  }));
  EXPECT_EQ(started_name, "pelvorn-connection-monitor");
  // One reference belongs to the fixture and one to the kept body. The thread can thus go on using
  // the store after the caller has let go of it.
  EXPECT_EQ(store_.use_count(), 2);

  // The starter reports that no thread could be created, and the caller must learn of it through
  // the result.
  EXPECT_FALSE(start_connection_monitor(store_, services(), [](std::string_view, std::function<void()>) {
    return false;
  }));
}

}  // namespace
}  // namespace pelvorn::monitor
