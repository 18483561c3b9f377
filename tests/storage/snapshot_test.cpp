/*
 * Tests the live snapshot of connections and the history built from it. A test passes a list to
 * replace_live_snapshot, which replaces the current connections and updates the history rows by
 * id, and then reads both back through the query functions. Raw SQL sets up states that need a
 * trigger, a mistyped value or a write from elsewhere. A separate randomised test compares
 * Arrangement, which ranks records, with a plain full sort. HistorySearchTest adds a fixed history
 * on which the text query and the filters are tried.
 */
#include "storage/snapshot.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <tuple>

#include "storage/raw_access.hpp"
#include "support/temp_dir.hpp"

namespace pelvorn::storage {
namespace {

using pelvorn::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Everything but the id and time is fixed, and each optional field is filled, so a test can change
// or reset one value and compare whole records. Tests rely on the values here, such as app.exe and
// port 443, when they work out an order.
ConnectionRecord record(std::string id, std::int64_t ts) {
  ConnectionRecord r;
  r.id = std::move(id);
  r.timestamp = ts;
  r.pid = 4242;
  r.process_name = "app.exe";
  r.executable_path = "C:\\Apps\\app.exe";
  r.local_ip = "192.168.1.10";
  r.local_port = 50000;
  r.remote_ip = "203.0.113.7";
  r.remote_port = 443;
  r.protocol = Protocol::TCP;
  r.direction = Direction::outbound;
  r.bytes_sent = 10;
  r.bytes_received = 20;
  r.domain = "example.com";
  r.country = "US";
  r.threat_score = 12;
  return r;
}

class SnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = open_database(dir_ / "pelvorn.db");
    ASSERT_TRUE(s) << format_storage_error(s.error());
    store_ = *s;
  }

  // The ASSERT leaves only this helper when it fails; the calling test goes on with its next line.
  void replace(const std::vector<ConnectionRecord>& records) {
    auto r = replace_live_snapshot(*store_, records);
    ASSERT_TRUE(r) << format_storage_error(r.error());
  }

  // A limit of -1 means no limit, so the default call returns the whole history. A failed query is
  // recorded as a test failure and gives an empty list.
  std::vector<HistoryRow> history(HistoryQuery q = {.limit = -1}) {
    auto rows = query_history(*store_, q);
    EXPECT_TRUE(rows) << format_storage_error(rows.error());
    return rows ? *rows : std::vector<HistoryRow>{};
  }

  // A function that returns a value cannot use ASSERT, so a missing id is reported with
  // ADD_FAILURE and a default row is returned.
  HistoryRow history_row(const std::string& id) {
    for (auto& row : history()) {
      if (row.id == id) return row;
    }
    ADD_FAILURE() << "no history row " << id;
    return {};
  }

  void exec(const std::string& sql) {
    auto r = pelvorn::storage::with_raw_connection(*store_, [&](Connection& c) { return c.execute_batch(sql); });
    ASSERT_TRUE(r) << format_storage_error(r.error());
  }

  static std::vector<std::string> ids(const auto& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.id);
    return out;
  }

  // Members are destroyed in reverse order, so the store handle is released before the directory
  // that holds its file.
  TempDir dir_;
  StorageHandle store_;
};

// Record "a" comes in three passes at 1000, 2000 and 3000: its first time stays, its last time
// moves and its hits reach 3. Record "b" misses the second pass and turns inactive with one hit.
TEST_F(SnapshotTest, HistoryCountsHitsAndTracksTheCurrentSnapshot) {
  auto a1 = record("a", 1000);
  auto a2 = record("a", 2000);
  auto a3 = record("a", 3000);
  a3.bytes_sent = 999;
  a3.domain.reset();  // an absent value replaces the stored one
  a3.threat_score.reset();
  replace({a1, record("b", 1000)});
  replace({a2});
  replace({a3});

  HistoryRow a = history_row("a");
  EXPECT_EQ(a.hit_count, 3u);
  EXPECT_EQ(a.first_seen, 1000);
  EXPECT_EQ(a.last_seen, 3000);
  EXPECT_TRUE(a.is_active);
  EXPECT_FALSE(history_row("b").is_active);
  EXPECT_EQ(history_row("b").hit_count, 1u);

  // A pass without "a" must only clear its active flag. Its last time stays 3000, not 4000, and
  // its values stay those of its last pass.
  replace({record("c", 4000)});
  a = history_row("a");
  EXPECT_FALSE(a.is_active);
  EXPECT_EQ(a.hit_count, 3u);
  EXPECT_EQ(a.last_seen, 3000);
  EXPECT_EQ(a.bytes_sent, 999u);
  EXPECT_EQ(a.domain, std::nullopt);
  EXPECT_EQ(a.threat_score, std::nullopt);
  EXPECT_TRUE(history_row("c").is_active);
  EXPECT_EQ(*count_history_rows(*store_), 3);
  EXPECT_THAT(ids(*load_connections(*store_, 100)), ElementsAre("c"));
}

TEST_F(SnapshotTest, EmptySnapshotClearsConnectionsAndDeactivatesHistory) {
  replace({record("a", 1), record("b", 2)});
  replace({});
  EXPECT_EQ(*count_connection_rows(*store_), 0);
  EXPECT_EQ(*count_history_rows(*store_), 2);
  EXPECT_THAT(history({.active_only = true, .limit = -1}), IsEmpty());
}

// Both records count as hits although they came in one call, while the snapshot holds one row per
// id, with the later port 8443.
TEST_F(SnapshotTest, DuplicateIdInOnePassKeepsTheLaterRecordAndCountsTwice) {
  auto first = record("a", 1000);
  auto second = record("a", 1000);
  second.remote_port = 8443;
  replace({first, second});
  auto live = *load_connections(*store_, 10);
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].remote_port, 8443);
  EXPECT_EQ(history_row("a").hit_count, 2u);
}

TEST_F(SnapshotTest, FailedReplacementLeavesEverythingAsItWas) {
  replace({record("old1", 1000), record("old2", 1000)});
  // The trigger makes SQLite itself refuse one row, so the replacement fails inside its own
  // writes. The record "boom" is last in the list, and "old1" is in it with a newer time, so a
  // partial write would show below.
  exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON connection_history WHEN NEW.id = 'boom' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;");

  auto r = replace_live_snapshot(*store_, {record("new", 2000), record("old1", 2000), record("boom", 2000)});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, StorageError::Kind::Sqlite);
  EXPECT_THAT(r.error().message, ::testing::HasSubstr("refused"));

  EXPECT_THAT(ids(*load_connections(*store_, 10)), UnorderedElementsAre("old1", "old2"));
  EXPECT_EQ(*count_history_rows(*store_), 2);
  // Had part of the pass been kept, "old1" would show two hits and the time 2000.
  const HistoryRow old1 = history_row("old1");
  EXPECT_TRUE(old1.is_active);
  EXPECT_EQ(old1.hit_count, 1u);
  EXPECT_EQ(old1.last_seen, 1000);

  // The store stays usable: the transaction was closed.
  replace({record("next", 3000)});
  EXPECT_THAT(ids(*load_connections(*store_, 10)), ElementsAre("next"));
}

TEST_F(SnapshotTest, LoadConnectionsRoundTripsEveryFieldNewestFirst) {
  auto full = record("full", 2000);
  // SQLite integers are signed 64-bit, so the largest unsigned value is stored as -1 and has to be
  // converted back on reading.
  full.bytes_sent = std::numeric_limits<std::uint64_t>::max();  // stored with the same bits
  full.protocol = Protocol::UDP;
  full.direction = Direction::inbound;
  // A score of 0 must come back as 0 and stay distinct from the absent score of "bare".
  full.threat_score = 0;
  auto bare = record("bare", 3000);
  bare.executable_path.reset();
  bare.domain.reset();
  bare.country.reset();
  bare.threat_score.reset();
  replace({full, bare, record("oldest", 1000)});

  auto live = load_connections(*store_, 100);
  ASSERT_TRUE(live) << format_storage_error(live.error());
  ASSERT_THAT(ids(*live), ElementsAre("bare", "full", "oldest"));
  EXPECT_EQ((*live)[0], bare);
  EXPECT_EQ((*live)[1], full);

  EXPECT_THAT(*load_connections(*store_, 0), IsEmpty());
  EXPECT_EQ(load_connections(*store_, 2)->size(), 2u);
  EXPECT_EQ(load_connections(*store_, -1)->size(), 3u);
}

// The sampler weighs processes by the names alone: they must be those of
// the rows load_connections gives, in its order, for every cut, ties of
// time included (broken by process name, remote port, id).
TEST_F(SnapshotTest, ProcessNamesAreThoseOfTheLoadedRowsInTheirOrder) {
  std::vector<ConnectionRecord> records;
  for (int i = 0; i < 12; ++i) {
    // Ids count down while times go up, so the order of insertion cannot pass for the id order.
    // For i = 5 the row is r6 at time 2000, with process "c.exe" and port 442.
    auto r = record("r" + std::to_string(11 - i), 1000 + i / 4 * 1000);  // three times, four rows each
    r.process_name = std::string(1, static_cast<char>('a' + i % 3)) + (i % 2 ? ".exe" : " Helper");
    r.remote_port = static_cast<std::uint16_t>(443 - i % 2);
    records.push_back(r);
  }
  // These two share time, process name and port, so the id alone decides between them. They are
  // added with b before a.
  records.push_back(record("same-name-and-port-b", 3000));
  records.push_back(record("same-name-and-port-a", 3000));
  replace(records);
  // Six of the 14 rows have the newest time, so 5 cuts inside that group and 6 at its end. 13 and
  // 14 are one short of all and all, 250 asks for more than there are, and -1 lifts the limit.
  for (const std::int64_t limit : {0, 1, 3, 5, 6, 13, 14, 250, -1}) {
    auto rows = load_connections(*store_, limit);
    auto names = load_connection_process_names(*store_, limit);
    ASSERT_TRUE(rows && names) << "limit " << limit;
    std::vector<std::string> expected;
    for (const auto& r : *rows) expected.push_back(r.process_name);
    EXPECT_EQ(*names, expected) << "limit " << limit;
  }

}

TEST_F(SnapshotTest, FindCurrentConnectionLooksOnlyAmongTheNewest) {
  replace({record("old", 1000), record("mid", 2000), record("new", 3000)});
  replace({record("old", 1000), record("mid", 2000), record("new", 3000), record("TCP|x", 2500)});
  // A store error fails the test here, so an empty result from this helper in a passing test means
  // that the id was not found.
  const auto find = [&](std::string_view id, std::int64_t among) -> std::optional<std::string> {
    auto r = find_current_connection(*store_, id, among);
    EXPECT_TRUE(r) << format_storage_error(r.error());
    return r && *r ? std::optional<std::string>((*r)->id) : std::nullopt;
  };
  EXPECT_EQ(find("TCP|x", 5000), "TCP|x");
  EXPECT_EQ(*find_current_connection(*store_, "new", 1), std::optional<ConnectionRecord>(record("new", 3000)));
  EXPECT_EQ(find("mid", 3), "mid");
  // By time the order is new, TCP|x, mid, old, so "mid" is within the newest three but not within
  // two.
  EXPECT_EQ(find("mid", 2), std::nullopt);  // third newest
  // The id is compared byte for byte: another case, a trailing blank or a LIKE wildcard finds
  // nothing.
  EXPECT_EQ(find("tcp|x", 5000), std::nullopt);
  EXPECT_EQ(find("TCP|x ", 5000), std::nullopt);
  EXPECT_EQ(find("TCP|%", 5000), std::nullopt);
  replace({record("new", 3000)});
  EXPECT_EQ(find("old", 5000), std::nullopt);  // history only
}

TEST_F(SnapshotTest, HistoryRowReadingClampsScoresAndRejectsMistypedColumns) {
  replace({record("high", 1), record("low", 2)});
  // Raw SQL writes values outside the usual range. Scores are brought into 0 to 100 on reading,
  // and any nonzero activity flag reads as true.
  exec("UPDATE connection_history SET threat_score = 250, is_active = 7 WHERE id = 'high';"
       "UPDATE connection_history SET threat_score = -5 WHERE id = 'low';");
  EXPECT_EQ(history_row("high").threat_score, 100);
  EXPECT_TRUE(history_row("high").is_active);
  EXPECT_EQ(history_row("low").threat_score, 0);

  // One unreadable row fails the whole query; it is not skipped and not read as pid 0.
  exec("UPDATE connection_history SET pid = 'not a number' WHERE id = 'low';");
  auto bad = query_history(*store_, {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, StorageError::Kind::Sqlite);
}

// The snapshot is the state of one run: it starts empty, and a second copy
// of the program on the same file keeps its own. The file's own table of
// that name stays as an older build left it.
TEST_F(SnapshotTest, EachRunKeepsItsOwnSnapshotAndTheFileItsTable) {
  // In SQLite an unqualified table name finds a temporary table before the file's own, so main. is
  // needed to name the one in the file.
  exec("INSERT INTO main.connections (id, timestamp, pid, process_name, local_ip, local_port, remote_ip, "
       "remote_port, protocol, direction) VALUES ('older build', 1, 1, 'p', '10.0.0.1', 1, '10.0.0.2', 2, 'TCP', "
       "'outbound')");
  replace({record("a", 1000)});
  auto other = open_database(dir_ / "pelvorn.db");
  ASSERT_TRUE(other) << format_storage_error(other.error());
  EXPECT_EQ(*count_connection_rows(**other), 0);
  ASSERT_TRUE(replace_live_snapshot(**other, {record("b", 2000)}));
  EXPECT_THAT(ids(*load_connections(*store_, 10)), ElementsAre("a"));
  EXPECT_THAT(ids(*load_connections(**other, 10)), ElementsAre("b"));
  // The history is shared through the file: the first store also counts the row that the second
  // one wrote.
  EXPECT_EQ(*count_history_rows(*store_), 2);

  store_.reset();
  auto reopened = open_database(dir_ / "pelvorn.db");
  ASSERT_TRUE(reopened) << format_storage_error(reopened.error());
  EXPECT_THAT(*load_connections(**reopened, 10), IsEmpty());
  EXPECT_EQ(*count_history_rows(**reopened), 2);
  // The value -1 stands for a failed query, so an error cannot be taken for a count. The two
  // counts together show that the old row is still there and that no snapshot row was added beside
  // it.
  auto file_rows = pelvorn::storage::with_raw_connection(*(*reopened), 
      [](Connection& c) { return query_count(c, "SELECT COUNT(*) FROM main.connections WHERE id = 'older build'"); });
  EXPECT_EQ(file_rows.value_or(-1), 1);
  EXPECT_EQ(pelvorn::storage::with_raw_connection(*(*reopened), [](Connection& c) {
    return query_count(c, "SELECT COUNT(*) FROM main.connections");
  }).value_or(-1), 1);
}

// Rows of one time come by process name, remote port and id, whatever the
// order of the list that stored them.
TEST_F(SnapshotTest, RowsOfOneTimeListByProcessPortAndId) {
  const auto at = [](std::string id, std::string process, std::uint16_t port, std::int64_t ts) {
    auto r = record(std::move(id), ts);
    r.process_name = std::move(process);
    r.remote_port = port;
    return r;
  };
  // Four rows share time 5 and are given out of order. Sorting by process puts w and y (a.exe,
  // ports 53 and 443) before x and z (b.exe, both port 80), which only their ids separate.
  replace({at("z", "b.exe", 80, 5), at("y", "a.exe", 443, 5), at("x", "b.exe", 80, 5), at("w", "a.exe", 53, 5),
           at("new", "z.exe", 1, 6)});
  EXPECT_THAT(ids(*load_connections(*store_, -1)), ElementsAre("new", "w", "y", "x", "z"));
  EXPECT_THAT(ids(*load_connections(*store_, 3)), ElementsAre("new", "w", "y"));
  EXPECT_THAT(ids(history()), ElementsAre("new", "w", "y", "x", "z"));
  // In that order "x" is fourth, so a search among three rows misses it and one among four finds
  // it.
  EXPECT_EQ(find_current_connection(*store_, "x", 3)->has_value(), false);
  EXPECT_EQ(find_current_connection(*store_, "x", 4)->has_value(), true);
}

// Lists in the collector's order (newest first, then by process and remote
// port) whose ids share long prefixes, tie in the 8 bytes after them, end
// inside them or come again in another group: every record's place is its
// id's rank among the distinct ids sorted in full, and a repeated id's
// place is that of its last record. Now and then a list out of order.
// A steady connection whose one value changes (a process that execs under
// the same pid, a path that becomes readable, a name or country found, a
// new byte count or score): the third pass shows the new value in the
// snapshot and in the history, whichever field it is, both when the pass
// tells steady rows from the last snapshot and when it must ask the file
// (another write to the history came between).
TEST_F(SnapshotTest, OneChangedValueOfASteadyConnectionReachesTheSnapshotAndTheHistory) {
  // The functions are plain pointers, which captureless lambdas convert to; the name serves both
  // as trace text and as part of the row id.
  struct Change {
    const char* field;
    void (*apply)(ConnectionRecord&);
  };
  const Change changes[] = {
      {"pid", [](ConnectionRecord& r) { r.pid = 4243; }},
      {"processName", [](ConnectionRecord& r) { r.process_name = "renamed.exe"; }},
      {"executablePath", [](ConnectionRecord& r) { r.executable_path = "C:\\Apps\\other.exe"; }},
      {"executablePath found", [](ConnectionRecord& r) { r.executable_path = "C:\\Apps\\app2.exe"; }},
      {"executablePath gone", [](ConnectionRecord& r) { r.executable_path.reset(); }},
      {"localIp", [](ConnectionRecord& r) { r.local_ip = "192.168.1.11"; }},
      {"localPort", [](ConnectionRecord& r) { r.local_port = 50001; }},
      {"remoteIp", [](ConnectionRecord& r) { r.remote_ip = "203.0.113.8"; }},
      {"remotePort", [](ConnectionRecord& r) { r.remote_port = 8443; }},
      {"protocol", [](ConnectionRecord& r) { r.protocol = Protocol::UDP; }},
      {"direction", [](ConnectionRecord& r) { r.direction = Direction::inbound; }},
      {"bytesSent", [](ConnectionRecord& r) { r.bytes_sent = 11; }},
      {"bytesReceived", [](ConnectionRecord& r) { r.bytes_received = 21; }},
      {"domain", [](ConnectionRecord& r) { r.domain = "other.example"; }},
      {"domain gone", [](ConnectionRecord& r) { r.domain.reset(); }},
      {"country", [](ConnectionRecord& r) { r.country = "DE"; }},
      {"country gone", [](ConnectionRecord& r) { r.country.reset(); }},
      {"threatScore", [](ConnectionRecord& r) { r.threat_score = 13; }},
      {"threatScore gone", [](ConnectionRecord& r) { r.threat_score.reset(); }},
  };
  // Every value of a connection is changed by some case.
  std::set<std::string_view> changed;
  for (const Change& change : changes) {
    // Comparing a changed record with its untouched twin shows which fields a case really alters,
    // whatever its name says. A field added to the connection without a case here makes the count
    // below fall short.
    ConnectionRecord a = record("x", 1), b = a;
    change.apply(b);
    for_each_connection_field([&](const auto& field) {
      if (a.*field.member != b.*field.member) changed.insert(field.json_key);
    });
  }
  EXPECT_EQ(changed.size(), kConnectionFieldCount);

  std::int64_t now = 1'000;
  for (const bool file_asked : {false, true}) {
    for (const Change& change : changes) {
      SCOPED_TRACE(std::string(change.field) + (file_asked ? ", asked of the file" : ""));
      // Each case has its own id in each round, so a hit count of 3 can come only from its own
      // three passes.
      const std::string id = std::string("id-") + change.field + (file_asked ? "-file" : "");
      ConnectionRecord r = record(id, now);
      // This case has to begin without a path, so that the third pass is the one that brings it.
      if (std::string_view(change.field) == "executablePath found") r.executable_path.reset();
      // The first pass creates the row, the second repeats it with a new time only, which makes it
      // steady, and the third brings the changed value.
      replace({r});
      r.timestamp = now + 10;
      replace({r});
      // This writes to the history behind the snapshot code's back, between the second and third
      // pass, so what was remembered from the last pass no longer accounts for the whole table.
      if (file_asked) {
        exec("INSERT INTO connection_history (id, first_seen, last_seen, pid, process_name, local_ip, local_port,"
             " remote_ip, remote_port, protocol, direction) VALUES ('other-" +
             id + "', 1, 1, 1, 'x', '', 0, '', 0, 'TCP', 'outbound')");
      }
      change.apply(r);
      r.timestamp = now + 20;
      replace({r});
      now += 1'000;

      auto live = load_connections(*store_, -1);
      ASSERT_TRUE(live);
      ASSERT_EQ(live->size(), 1u);
      EXPECT_TRUE(live->front() == r);
      const HistoryRow row = history_row(id);
      EXPECT_EQ(row.hit_count, 3u);
      EXPECT_EQ(row.last_seen, r.timestamp);
      // The cast compares the values that both types share and leaves out the times and the hit
      // count, which are checked above.
      EXPECT_TRUE(static_cast<const ConnectionValues&>(row) == static_cast<const ConnectionValues&>(r));
      // And as the file holds it.
      ASSERT_TRUE(flush_deferred_writes(*store_));
      // The row must read the same before and after the deferred writes reach the file, so the
      // earlier read cannot have missed a pending change.
      EXPECT_TRUE(history_row(id) == row);
    }
  }
}

TEST(ArrangementTest, PlacesAreThoseOfAFullSort) {
  // The fixed seed gives the same sequence of numbers in each run, so a failing trial can be
  // repeated by its number.
  std::mt19937 rng(20261217);
  const std::string prefixes[] = {"TCP|10.0.0.1:", "TCP|10.0.0.1:5000|203.0.113.", "UDP|", ""};
  // The tails sit around a length of 8 bytes: "12345678a" and "12345678b" first differ in the
  // ninth. "\xff" sorts after ASCII only if bytes compare as unsigned. Two tails are joined, so an
  // id may also be empty.
  const std::string tails[] = {"", "1", "12345678", "12345678a", "12345678b", "123456789", "9|x", "\xff", "0"};
  const char* processes[] = {"a.exe", "b.exe", "b.exe", "browser with a name past sixteen bytes"};
  for (int trial = 0; trial < 300; ++trial) {
    std::vector<ConnectionRecord> records;
    std::int64_t ts = 1000;
    const int groups = 1 + static_cast<int>(rng() % 6);
    for (int g = 0; g < groups; ++g) {
      // Time steps back in about one group out of three, so neighbouring groups often share a time
      // and are told apart by process and port, or merge.
      if (rng() % 3 == 0) --ts;
      const char* process = processes[rng() % std::size(processes)];
      const auto port = static_cast<std::uint16_t>(rng() % 3);
      const std::string& prefix = prefixes[rng() % std::size(prefixes)];
      // A group has 0 to 11 records, so empty groups, and now and then an empty list, are part of
      // the test.
      for (int n = static_cast<int>(rng() % 12); n > 0; --n) {
        auto r = record(prefix + tails[rng() % std::size(tails)] + tails[rng() % std::size(tails)], ts);
        r.process_name = process;
        r.remote_port = port;
        records.push_back(std::move(r));
      }
    }
    // Groups drawn after an equal or newer one stay in the collector's
    // order only when sorted again by time, process and port.
    const auto before_id = [](const ConnectionRecord& a, const ConnectionRecord& b) {
      return std::tuple(-a.timestamp, a.process_name, a.remote_port) < std::tuple(-b.timestamp, b.process_name, b.remote_port);
    };
    if (rng() % 5 == 0) {
      std::shuffle(records.begin(), records.end(), rng);
    } else {
      // The ids within a group stay in drawn order, because the sort ignores them and is stable;
      // ranking them is left to Arrangement.
      std::stable_sort(records.begin(), records.end(), before_id);
    }

    std::map<std::string, std::size_t> last;  // id, its last record
    // A later record overwrites an earlier one with the same id, so for ids A, B, A the map holds
    // A at 2 and B at 1, and two rows remain.
    for (std::size_t i = 0; i < records.size(); ++i) last[records[i].id] = i;
    std::vector<std::size_t> rows;
    for (const auto& [id, i] : last) rows.push_back(i);
    // The ids are distinct by now, so falling back to them gives a strict order without ties, and
    // the expected ranks are unambiguous.
    std::sort(rows.begin(), rows.end(), [&](std::size_t x, std::size_t y) {
      if (before_id(records[x], records[y])) return true;
      if (before_id(records[y], records[x])) return false;
      return records[x].id < records[y].id;
    });
    // For ids A, B, A in one group the ranks are A 0 and B 1, giving the places 0, 1, 0. If the
    // last A is in an older group than B, A ranks second and the places are 1, 0, 1.
    std::map<std::string, std::uint32_t> rank;
    for (std::uint32_t k = 0; k < rows.size(); ++k) rank[records[rows[k]].id] = k;

    const Arrangement arranged(records);
    ASSERT_EQ(arranged.rows(), rows.size()) << "trial " << trial;
    // Each record is asked for its place, including those that a later one with the same id
    // replaced; they must give the place of the row that was kept.
    for (std::size_t i = 0; i < records.size(); ++i) {
      ASSERT_EQ(arranged.place(i), rank[records[i].id]) << "trial " << trial << ", record " << i << " " << records[i].id;
    }
  }
}

class HistorySearchTest : public SnapshotTest {
 protected:
  void SetUp() override {
    SnapshotTest::SetUp();
    auto chrome = record("chrome", 5000);
    chrome.process_name = "Chrome.exe";
    chrome.domain = "WWW.Search.example";
    auto dns = record("dns", 4000);
    dns.process_name = "svchost.exe";
    dns.protocol = Protocol::UDP;
    dns.remote_ip = "9.9.9.9";
    dns.remote_port = 53;
    dns.domain.reset();
    auto cyrillic = record("cyrillic", 3000);
    cyrillic.process_name = "Телеграм.exe";
    cyrillic.domain = "ÄPFEL.example";
    auto inbound = record("inbound", 2000);
    inbound.process_name = "server.exe";
    inbound.direction = Direction::inbound;
    inbound.remote_port = 6463;
    replace({chrome, dns, cyrillic, inbound});
    // Seen again at 6000, "dns" moves ahead of "chrome". The history is then later, dns, chrome,
    // cyrillic, inbound, newest first, and the expected lists below follow that order.
    dns.timestamp = 6000;
    replace({record("later", 7000), dns});  // only "later" and "dns" stay active
  }

  std::vector<std::string> search(HistoryQuery q) {
    // A limit of 100 is turned into no limit, so a case cannot test 100 itself; other limits, such
    // as 0 and 2, go through unchanged.
    if (q.limit == 100) q.limit = -1;
    return ids(history(std::move(q)));
  }
};

TEST_F(HistorySearchTest, TextQueryFoldsCaseOnBothSidesInEveryScript) {
  struct Case {
    const char* query;
    std::vector<std::string> expected;
  };
  // SQLite's built-in LIKE folds case for ASCII letters only, so the Cyrillic and umlaut cases
  // need folding beyond it. The wildcards stay active: "c%e.exe" finds Chrome.exe, with "hrom"
  // under the percent sign.
  const std::vector<Case> cases = {
      {"   ", {"later", "dns", "chrome", "cyrillic", "inbound"}},  // blanks add no filter
      {" Chrome\t", {"chrome"}},                                   // trimmed, case-folded
      {"search.EXAMPLE", {"chrome"}},                              // domain
      {"9.9.9", {"dns"}},                                          // remote address
      {"6463", {"inbound"}},                                       // remote port as text
      {"телеграм", {"cyrillic"}},                                  // stored capitals, query small
      {"ТЕЛЕГРАМ", {"cyrillic"}},
      {"äpfel", {"cyrillic"}},
      {"_", {"later", "dns", "chrome", "cyrillic", "inbound"}},  // LIKE wildcard kept
      {"c%e.exe", {"chrome"}},
      {"nothing-like-this", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(search({.query = c.query}), c.expected) << "query '" << c.query << "'";
  }
}

TEST_F(HistorySearchTest, FiltersCombineAndCompareStoredTextsExactly) {
  struct Case {
    const char* name;
    HistoryQuery query;
    std::vector<std::string> expected;
  };
  // Only the lower-case "all" lifts a filter; "ALL" is compared with the stored texts and matches
  // none. In the combined case "dns" falls out by protocol and "chrome" by being inactive, which
  // leaves "later".
  const std::vector<Case> cases = {
      {"direction all", {.direction = "all"}, {"later", "dns", "chrome", "cyrillic", "inbound"}},
      {"direction inbound", {.direction = "inbound"}, {"inbound"}},
      {"direction in capitals", {.direction = "ALL"}, {}},
      {"direction Inbound", {.direction = "Inbound"}, {}},
      {"protocol all", {.protocol = "all"}, {"later", "dns", "chrome", "cyrillic", "inbound"}},
      {"protocol UDP", {.protocol = "UDP"}, {"dns"}},
      {"protocol tcp", {.protocol = "tcp"}, {}},
      {"active only", {.active_only = true}, {"later", "dns"}},
      {"since", {.since_ms = 4000}, {"later", "dns", "chrome"}},  // dns was seen again at 6000
      {"since excludes", {.since_ms = 7001}, {}},
      {"all combined", {.query = "exe", .direction = "outbound", .protocol = "TCP", .active_only = true},
       {"later"}},
      {"limit", {.limit = 2}, {"later", "dns"}},
      {"limit zero", {.limit = 0}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(search(c.query), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace pelvorn::storage
