// The connection commands end to end through the handler, against a real
// store.

#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "monitor/connection_monitor.hpp"
#include "storage/demo.hpp"
#include "storage/raw_access.hpp"

namespace pelvorn::commands {
namespace {

// The handler's monitor passes collect what the test sets, enrich nothing,
// read kNow and drop their lines.
class ConnectionCommands : public CommandTest {
 protected:
  // The fake clock returns this value and the collected rows carry it as their timestamp, so the
  // refresh test can compare the stored refresh time with its exact decimal text.
  static constexpr std::int64_t kNow = 1'700'000'500'000;

  // Replaces the machine services before a test runs, so a refresh works from prepared rows
  // instead of the real system. The base set-up has to come first because the handler is used
  // here. No store is registered at this point; each test does that itself before its first call.
  void SetUp() override {
    CommandTest::SetUp();
    MachineServices machine;
    // The shared pointer is captured by value, and the collect step dereferences it at each run. A
    // list set by a test after this set-up is therefore still the one the monitor sees.
    machine.monitor = [collected = collected_](std::shared_ptr<monitor::MonitorNotifier> notifier) {
      monitor::MonitorServices s;
      s.collect = [collected] { return *collected; };
      s.enrich = [](storage::Storage&, std::vector<ConnectionRecord>&) { return monitor::MonitorResult{}; };
      s.notifier = std::move(notifier);
      s.clock = [] { return kNow; };
      s.print = [](std::string_view) {};
      s.print_error = [](std::string_view) {};
      return s;
    };
    handler_.use_machine_services(std::move(machine));
  }

  // Sets what the next refresh will collect. It overwrites the earlier list rather than adding to
  // it, and `n` of 0 leaves an empty collection.
  void collect(int n) {
    std::vector<ConnectionRecord> records;
    for (int i = 0; i < n; ++i) {
      ConnectionRecord r;
      // The running number keeps the ids distinct: three rows get 2000, 2001 and 2002 in their
      // ids, while their other fields are identical.
      r.id = "TCP|10.0.0.9:" + std::to_string(2000 + i) + "|9.9.9.9:443|7";
      r.timestamp = kNow;
      r.process_name = "collected.exe";
      r.local_ip = "10.0.0.9";
      r.remote_ip = "9.9.9.9";
      r.remote_port = 443;
      records.push_back(r);
    }
    *collected_ = std::move(records);
  }

  // Starts as a collection that holds no rows, so a test that never calls collect() still has
  // something valid to refresh from.
  std::shared_ptr<monitor::CollectedConnections> collected_ =
      std::make_shared<monitor::CollectedConnections>(std::vector<ConnectionRecord>{});
};

// An absent or null limit means 500, and 0 is raised to 1 instead of giving an empty list. With
// 600 rows seeded, a limit of 100000 returns them all, which shows that the default is not also
// the maximum. The unknown member `other` is ignored.
TEST_F(ConnectionCommands, ListConnectionsLimitDefaultsAndClamps) {
  register_store();
  seed(600);
  EXPECT_EQ(rows_in(call("list_connections").json), 500u);
  EXPECT_EQ(rows_in(call("list_connections", R"({"limit":null})").json), 500u);
  EXPECT_EQ(rows_in(call("list_connections", R"({"limit":0})").json), 1u);
  EXPECT_EQ(rows_in(call("list_connections", R"({"limit":100000,"other":1})").json), 600u);
  // Values that are not whole, non-negative numbers are rejected rather than clamped, and the
  // error has to name the argument.
  for (const char* bad : {R"({"limit":-1})", R"({"limit":2.5})", R"({"limit":"5"})"}) {
    const auto r = call("list_connections", bad);
    EXPECT_FALSE(r.ok) << bad;
    EXPECT_NE(r.json.find("`limit`"), std::string::npos) << r.json;
  }
}

// The answer's exact bytes for a small fixed snapshot: every member, an
// absent path, domain, country and score, text that needs escaping, a
// non-UTF-8 name, byte counts beyond 32 bits, and the rows in the list's
// order (newest first, then process name, remote port, id).
TEST_F(ConnectionCommands, ListConnectionsAnswerIsPinned) {
  register_store();
  ConnectionRecord full;
  full.id = "TCP-10.0.0.2:50000-203.0.113.7:443-812";
  full.timestamp = 1'700'000'000'123;
  full.pid = 812;
  full.process_name = "fire\"fox\\.exe";
  full.executable_path = "C:\\Program Files\\Fire\tfox\\firefox.exe";
  full.local_ip = "10.0.0.2";
  full.local_port = 50000;
  full.remote_ip = "203.0.113.7";
  full.remote_port = 443;
  // More than 4294967295, so a 32-bit count anywhere between the record and the answer would
  // change the printed number.
  full.bytes_sent = 5'000'000'000;
  full.bytes_received = 1;
  full.domain = "cdn.example";
  full.country = "DE";
  full.threat_score = 72;
  ConnectionRecord bare;
  bare.id = "UDP-::1:5353-*:0-0";
  bare.timestamp = 1'700'000'000'123;
  // C3 A9 is a valid two-byte character and must survive, while FF can't occur in UTF-8 and must
  // come out as the replacement character.
  bare.process_name = "caf\xC3\xA9\xFF";
  bare.local_ip = "::1";
  bare.local_port = 5353;
  bare.remote_ip = "*";
  bare.protocol = Protocol::UDP;
  bare.direction = Direction::inbound;
  ConnectionRecord older = full;
  older.id = "TCP-10.0.0.2:50001-203.0.113.7:80-812";
  older.timestamp = 1'699'999'999'000;
  older.remote_port = 80;
  // A score of 0 is a value and prints as 0; the bare record has no score and prints null. Mixing
  // up the two would change the pinned text.
  older.threat_score = 0;
  // The rows go in as older, full, bare and must come back as bare, full, older. The last two
  // share a timestamp, so the process name decides: "caf" sorts before "fire".
  ASSERT_TRUE(storage::replace_live_snapshot(*store_, {older, full, bare}));
  const auto r = call("list_connections", R"({"limit":10})");
  ASSERT_TRUE(r.ok) << r.json;
  // First the handler's answer is compared with the store's own list, then with literal text. The
  // first check alone would miss a change in the serializer, since both sides would change
  // together.
  EXPECT_EQ(r.json, to_json(*storage::load_connections(*store_, 10)));
  EXPECT_EQ(r.json, std::string(R"([{"id":"UDP-::1:5353-*:0-0","timestamp":1700000000123,"pid":0,"processName":"caf)") +
                        "\xC3\xA9\xEF\xBF\xBD" +  // the stray byte as U+FFFD
                        R"(","executablePath":null,"localIp":"::1","localPort":5353,"remoteIp":"*","remotePort":0,"protocol":"UDP","direction":"inbound","bytesSent":0,"bytesReceived":0,"domain":null,"country":null,"threatScore":null},)"
                        R"({"id":"TCP-10.0.0.2:50000-203.0.113.7:443-812","timestamp":1700000000123,"pid":812,"processName":"fire\"fox\\.exe","executablePath":"C:\\Program Files\\Fire\tfox\\firefox.exe","localIp":"10.0.0.2","localPort":50000,"remoteIp":"203.0.113.7","remotePort":443,"protocol":"TCP","direction":"outbound","bytesSent":5000000000,"bytesReceived":1,"domain":"cdn.example","country":"DE","threatScore":72},)"
                        R"({"id":"TCP-10.0.0.2:50001-203.0.113.7:80-812","timestamp":1699999999000,"pid":812,"processName":"fire\"fox\\.exe","executablePath":"C:\\Program Files\\Fire\tfox\\firefox.exe","localIp":"10.0.0.2","localPort":50000,"remoteIp":"203.0.113.7","remotePort":80,"protocol":"TCP","direction":"outbound","bytesSent":5000000000,"bytesReceived":1,"domain":"cdn.example","country":"DE","threatScore":0}])");
}

// The word "all" switches a filter off only in lower case: "ALL" is taken as a value that matches
// no row, not as an error. A query of blanks filters nothing, and matching ignores case, as
// "APP.e" shows.
TEST_F(ConnectionCommands, SearchHistoryFilters) {
  register_store();
  seed(3);
  EXPECT_EQ(rows_in(call("search_connection_history", R"({"direction":"all","protocol":"all"})").json), 3u);
  EXPECT_EQ(rows_in(call("search_connection_history", R"({"direction":"ALL"})").json), 0u);
  EXPECT_EQ(rows_in(call("search_connection_history", R"({"query":"  "})").json), 3u);
  EXPECT_EQ(rows_in(call("search_connection_history", R"({"query":"443"})").json), 3u);
  EXPECT_EQ(rows_in(call("search_connection_history", R"({"query":"APP.e"})").json), 3u);
  EXPECT_EQ(rows_in(call("search_connection_history", R"({"query":"10.0.0.1"})").json), 0u);  // local side not searched
}

// The format is matched without regard to case, and text it doesn't know, including the empty
// string, falls back to JSON instead of failing. Leaving the member out is different: that is an
// error.
TEST_F(ConnectionCommands, ExportPicksTheFormatFromItsTextAndClampsTheLimit) {
  register_store();
  seed(3);
  struct Case {
    const char* args;
    const char* format;
    const char* first_line;  // of the content
  };
  for (const Case& c : {Case{R"({"format":"CSV"})", "csv", "id,"}, Case{R"({"format":"xml"})", "json", "["},
                        Case{R"({"format":""})", "json", "["}}) {
    const auto r = call("export_connection_history", c.args);
    ASSERT_TRUE(r.ok) << r.json;
    // The answer is checked in pieces because the middle of the file name is not fixed here; only
    // its prefix and its extension are.
    EXPECT_NE(r.json.find(std::string("\"format\":\"") + c.format + "\""), std::string::npos) << r.json;
    EXPECT_NE(r.json.find(std::string("\"content\":\"") + c.first_line), std::string::npos) << r.json;
    EXPECT_NE(r.json.find(std::string("\"filename\":\"pelvorn-history-")), std::string::npos) << r.json;
    EXPECT_NE(r.json.find(std::string(".") + c.format + "\""), std::string::npos) << r.json;
  }
  EXPECT_NE(call("export_connection_history", R"({"format":"csv"})").json.find("\"rowCount\":3"), std::string::npos);
  // As with the lists, a limit of 0 is raised to 1, so one of the three rows is exported.
  EXPECT_NE(call("export_connection_history", R"({"format":"csv","limit":0})").json.find("\"rowCount\":1"),
            std::string::npos);
  // This start time lies after the seeded rows, so the export is empty yet still reports its row
  // count.
  EXPECT_NE(call("export_connection_history", R"({"format":"csv","sinceMs":99999999})").json.find("\"rowCount\":0"),
            std::string::npos);

  const auto missing = call("export_connection_history", R"({"sinceMs":1})");
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.json.find("`format`"), std::string::npos) << missing.json;
}

// The limit shortens the answer, not the snapshot. The first call returns one row, but the later
// calls still find all three collected rows.
TEST_F(ConnectionCommands, RefreshReplacesTheSnapshotWithTheCollectionAndListsAtMostTheLimit) {
  register_store();
  // Old rows have to be present first, or a refresh that merged instead of replacing would pass
  // unnoticed.
  ASSERT_TRUE(storage::seed_demo_connections(*store_, 1000));
  collect(3);
  const auto one = call("refresh_connections", R"({"limit":0})");
  ASSERT_TRUE(one.ok) << one.json;
  EXPECT_EQ(rows_in(one.json), 1u);
  EXPECT_NE(one.json.find("collected.exe"), std::string::npos) << one.json;
  // A failed read is folded into an absent value, so either a failure or a missing entry makes
  // this comparison fail.
  EXPECT_EQ(storage::get_meta(*store_, "last_refresh").value_or(std::nullopt), std::to_string(kNow));

  const auto all = call("refresh_connections");
  ASSERT_TRUE(all.ok) << all.json;
  EXPECT_EQ(rows_in(all.json), 3u);
  EXPECT_EQ(all.json.find("\"id\":\"c1\""), std::string::npos) << all.json;  // the demo rows are gone
  EXPECT_EQ(rows_in(call("list_connections").json), 3u);
  EXPECT_FALSE(call("refresh_connections", R"({"limit":-1})").ok);
}

// Dropping the tables makes the SQL fail while the store itself stays registered, so the answers
// come from the commands and not from the check for missing state.
TEST_F(ConnectionCommands, StoreFailuresAnswerTheirText) {
  register_store();
  ASSERT_TRUE(pelvorn::storage::with_raw_connection(*store_, [](storage::Connection& c) {
    return c.execute_batch("DROP TABLE connection_history; DROP TABLE connections;");
  }));
  // Nothing was collected in this test, so the refresh fails even with an empty list to store.
  for (const char* command : {"search_connection_history", "refresh_connections"}) {
    const auto r = call(command);
    EXPECT_FALSE(r.ok) << command;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The leading quote belongs to it because an error is answered as a JSON string.
    EXPECT_EQ(r.json.rfind("\"sqlite error: ", 0), 0u) << command << ": " << r.json;
  }
  // The live list is held in memory, not in the file.
  EXPECT_TRUE(call("list_connections").ok);
  const auto exported = call("export_connection_history", R"({"format":"csv"})");
  EXPECT_EQ(exported.json.rfind("\"sqlite error: ", 0), 0u) << exported.json;
}

}  // namespace
}  // namespace pelvorn::commands
