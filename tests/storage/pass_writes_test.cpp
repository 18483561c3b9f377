// The history and DNS activity writes change only the rows a pass changes,
// and a pass's sightings of one DNS pair are written once. These tests hold
// them to the plain statements they replace: empty the snapshot and insert
// every record, clear every active flag and upsert every record, one commit
// per alert. Both run over the same passes; every table must end the same,
// row ids included (new rows come in the same order), and every read must
// return the same (the order of rows of one time included, which the reads
// no longer take from the row ids of the snapshot). The reference keeps its
// snapshot in a TEMP table and reads it with the plain ordered query; the
// store keeps its own in memory.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "records/dns_activity_key.hpp"
#include "storage/alerts.hpp"
#include "storage/connection_columns.hpp"
#include "storage/dns.hpp"
#include "storage/raw_access.hpp"
#include "storage/retention.hpp"
#include "storage/snapshot.hpp"
#include "support/temp_dir.hpp"

namespace pelvorn::storage {
namespace {

using pelvorn::testing::TempDir;

#define CONNECTION_COLUMNS                                                                          \
  "pid, process_name, executable_path, local_ip, local_port, remote_ip, remote_port, protocol, " \
  "direction, bytes_sent, bytes_received, domain, country, threat_score"

// The reference: every statement written out, as simple as it can be.
void reference_replace(Connection& c, const std::vector<ConnectionRecord>& records) {
  ASSERT_TRUE(c.execute_batch("BEGIN; UPDATE connection_history SET is_active = 0 WHERE is_active = 1;"
                              "DELETE FROM temp.connections;"));
  for (const auto& r : records) {
    const auto sent = static_cast<std::int64_t>(r.bytes_sent);
    const auto received = static_cast<std::int64_t>(r.bytes_received);
    const std::string_view protocol = to_text(r.protocol);
    const std::string_view direction = to_text(r.direction);
    ASSERT_TRUE(c.execute("INSERT OR REPLACE INTO temp.connections (id, timestamp, " CONNECTION_COLUMNS
                          ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)",
                          r.id, r.timestamp, r.pid, r.process_name, r.executable_path, r.local_ip, r.local_port,
                          r.remote_ip, r.remote_port, protocol, direction, sent, received, r.domain, r.country,
                          r.threat_score));
    ASSERT_TRUE(c.execute(
        "INSERT INTO connection_history (id, first_seen, last_seen, is_active, hit_count, " CONNECTION_COLUMNS
        ") VALUES (?1, ?2, ?3, 1, 1, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)"
        " ON CONFLICT(id) DO UPDATE SET last_seen = excluded.last_seen, is_active = 1, hit_count = hit_count + 1,"
        " pid = excluded.pid, process_name = excluded.process_name, executable_path = excluded.executable_path,"
        " local_ip = excluded.local_ip, local_port = excluded.local_port, remote_ip = excluded.remote_ip,"
        " remote_port = excluded.remote_port, protocol = excluded.protocol, direction = excluded.direction,"
        " bytes_sent = excluded.bytes_sent, bytes_received = excluded.bytes_received, domain = excluded.domain,"
        " country = excluded.country, threat_score = excluded.threat_score",
        r.id, r.timestamp, r.timestamp, r.pid, r.process_name, r.executable_path, r.local_ip, r.local_port,
        r.remote_ip, r.remote_port, protocol, direction, sent, received, r.domain, r.country, r.threat_score));
  }
  ASSERT_TRUE(c.execute_batch("COMMIT"));
}

void reference_dns(Connection& c, const std::vector<ConnectionRecord>& records) {
  ASSERT_TRUE(c.execute_batch("BEGIN; UPDATE dns_activity SET is_active = 0 WHERE is_active = 1;"));
  for (const auto& r : records) {
    if (r.direction == Direction::inbound) continue;
    const bool usable = r.domain && !r.domain->empty() && r.domain->find_first_not_of("0123456789.:") != std::string::npos;
    const std::string& name = usable ? *r.domain : r.remote_ip;
    ASSERT_TRUE(c.execute(
        "INSERT INTO dns_activity (id, process_name, executable_path, domain, remote_ip, first_seen, last_seen, "
        "hit_count, country, is_active) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 1, ?8, 1) "
        "ON CONFLICT(id) DO UPDATE SET last_seen = excluded.last_seen, hit_count = hit_count + 1, "
        "remote_ip = excluded.remote_ip, country = COALESCE(excluded.country, country), is_active = 1, "
        "executable_path = COALESCE(excluded.executable_path, executable_path)",
        dns_activity_key(r.process_name, name), r.process_name, r.executable_path, name, r.remote_ip,
        r.timestamp, r.timestamp, r.country));
  }
  ASSERT_TRUE(c.execute_batch("COMMIT"));
}

void reference_alerts(Connection& c, const std::vector<SecurityAlert>& alerts) {
  for (const auto& a : alerts) {
    ASSERT_TRUE(c.execute(
        "INSERT OR IGNORE INTO security_alerts (id, timestamp, category, severity, title, detail, read, "
        "process_name, executable_path, remote_ip, remote_port, protocol, domain, ask_id, connection_id) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)",
        a.id, a.timestamp, to_text(a.category), to_text(a.severity), a.title, a.detail,
        static_cast<std::int64_t>(a.read ? 1 : 0), a.process_name, a.executable_path, a.remote_ip, a.remote_port,
        a.protocol, a.domain, a.ask_id, a.connection_id));
  }
}

// The reference's snapshot, newest first, rows of one time by process name,
// remote port, then id; all rows for a negative limit.
std::vector<ConnectionRecord> reference_live(Connection& c, std::int64_t limit) {
  std::vector<ConnectionRecord> out;
  auto stmt = c.prepare("SELECT id, timestamp, " CONNECTION_COLUMNS
                        " FROM temp.connections ORDER BY timestamp DESC, process_name, remote_port, id LIMIT ?1");
  EXPECT_TRUE(stmt && stmt->bind_all(limit));
  while (stmt && stmt->step().value_or(false)) {
    ConnectionRecord r;
    r.id = *stmt->get<std::string>(0);
    r.timestamp = *stmt->get<std::int64_t>(1);
    r.pid = *stmt->get<std::uint32_t>(2);
    r.process_name = *stmt->get<std::string>(3);
    r.executable_path = *stmt->get<std::optional<std::string>>(4);
    r.local_ip = *stmt->get<std::string>(5);
    r.local_port = *stmt->get<std::uint16_t>(6);
    r.remote_ip = *stmt->get<std::string>(7);
    r.remote_port = *stmt->get<std::uint16_t>(8);
    r.protocol = parse_protocol(*stmt->get<std::string>(9));
    r.direction = parse_direction(*stmt->get<std::string>(10));
    r.bytes_sent = static_cast<std::uint64_t>(*stmt->get<std::int64_t>(11));
    r.bytes_received = static_cast<std::uint64_t>(*stmt->get<std::int64_t>(12));
    r.domain = *stmt->get<std::optional<std::string>>(13);
    r.country = *stmt->get<std::optional<std::string>>(14);
    r.threat_score = *stmt->get<std::optional<std::uint8_t>>(15);
    out.push_back(std::move(r));
  }
  return out;
}

#undef CONNECTION_COLUMNS

// Every row of every table of the file, each value with its type, with its
// row id, in row id order.
std::vector<std::string> dump(Storage& store) {
  return pelvorn::storage::with_raw_connection(store, [](Connection& c) {
    std::vector<std::string> out;
    auto tables = c.prepare(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name");
    EXPECT_TRUE(tables);
    auto names = read_rows<std::string>(*tables, [](const Statement& s) { return s.get<std::string>(0); });
    EXPECT_TRUE(names);
    std::vector<std::pair<std::string, std::string>> queries;
    for (const std::string& table : *names) {
      queries.emplace_back(table, "SELECT rowid, * FROM main." + table + " ORDER BY rowid");
    }
    for (const auto& [table, sql] : queries) {
      sqlite3_stmt* stmt = nullptr;
      EXPECT_EQ(sqlite3_prepare_v2(c.raw(), sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << table;
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        std::string row = table + ":";
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
          const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
          row += " " + std::to_string(sqlite3_column_type(stmt, i)) + "=" + (text ? text : "");
        }
        out.push_back(std::move(row));
      }
      sqlite3_finalize(stmt);
    }
    return out;
  });
}

// What the reads of the snapshot, the history and the DNS activity return.
struct Reads {
  std::vector<ConnectionRecord> live;
  std::vector<ConnectionRecord> newest_two;
  std::vector<HistoryRow> history;
  std::vector<HistoryRow> first_three;
  std::vector<DnsActivity> dns;
  bool operator==(const Reads&) const = default;
};

template <class T>
T must(StorageResult<T> r) {
  EXPECT_TRUE(r) << format_storage_error(r.error());
  return r ? std::move(*r) : T{};
}

// The store's reads, or with `reference`, the reference's (its snapshot
// from its TEMP table).
Reads reads(Storage& store, bool reference = false) {
  std::vector<ConnectionRecord> live, newest_two;
  if (reference) {
    pelvorn::storage::with_raw_connection(store, [&](Connection& c) {
      live = reference_live(c, -1);
      newest_two = reference_live(c, 2);
    });
  } else {
    live = must(load_connections(store, -1));
    newest_two = must(load_connections(store, 2));
  }
  return Reads{std::move(live), std::move(newest_two), must(query_history(store, {.limit = -1})),
               must(query_history(store, {.limit = 3})), must(load_dns_activity(store, {}, 2000))};
}

template <class Row>
std::vector<std::string> ids(const std::vector<Row>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(row.id);
  return out;
}

ConnectionRecord rec(std::string id, std::int64_t ts) {
  ConnectionRecord r;
  r.id = std::move(id);
  r.timestamp = ts;
  r.pid = 700;
  r.process_name = "browser";
  r.executable_path = "/usr/bin/browser";
  r.local_ip = "192.168.1.5";
  r.local_port = 40000;
  r.remote_ip = "203.0.113.9";
  r.remote_port = 443;
  r.protocol = Protocol::TCP;
  r.direction = Direction::outbound;
  r.domain = "example.net";
  r.country = "Germany";
  r.threat_score = 20;
  return r;
}

template <class F>
ConnectionRecord with(ConnectionRecord r, F change) {
  change(r);
  return r;
}

SecurityAlert alert_for(const ConnectionRecord& r) {
  SecurityAlert a;
  a.id = "conn:" + r.id;
  a.timestamp = r.timestamp;
  a.title = "New connection";
  a.detail = r.remote_ip;
  a.connection_id = r.id;
  return a;
}

class PassWritesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto* s : {&reference_, &store_}) {
      auto opened = open_database((s == &store_ ? dir_ / "store.db" : dir_ / "reference.db"));
      ASSERT_TRUE(opened) << format_storage_error(opened.error());
      *s = *opened;
    }
    ASSERT_TRUE(pelvorn::storage::with_raw_connection(*reference_, [](Connection& c) {
      return c.execute_batch("CREATE TEMP TABLE connections " + connections_table_columns());
    }));
  }

  // One pass on both stores: alerts for the records, the DNS activity, the
  // snapshot and the history; then, when `look`, what the reads return
  // (first, while the store still holds back what its passes deferred) and
  // every table of both files.
  void pass(const std::vector<ConnectionRecord>& records, bool look = true) {
    std::vector<SecurityAlert> alerts;
    for (const auto& r : records) alerts.push_back(alert_for(r));
    pelvorn::storage::with_raw_connection(*reference_, [&](Connection& c) {
      reference_alerts(c, alerts);
      reference_dns(c, records);
      reference_replace(c, records);
    });
    ASSERT_TRUE(insert_security_alerts(*store_, alerts));
    ASSERT_TRUE(record_dns_activity(*store_, records));
    ASSERT_TRUE(replace_live_snapshot(*store_, records));
    ++passes_;
    if (!look) return;
    const Reads got = reads(*store_);
    const Reads expected = reads(*reference_, true);
    EXPECT_EQ(ids(got.live), ids(expected.live)) << "after pass " << passes_;
    EXPECT_EQ(ids(got.history), ids(expected.history)) << "after pass " << passes_;
    EXPECT_EQ(ids(got.dns), ids(expected.dns)) << "after pass " << passes_;
    EXPECT_TRUE(got == expected) << "after pass " << passes_;
    ASSERT_TRUE(flush_deferred_writes(*store_));
    EXPECT_EQ(dump(*store_), dump(*reference_)) << "after pass " << passes_;
  }

  // The same SQL on both stores (after the store's held-back writes, as
  // another program would see the file).
  void both(std::string_view sql) {
    ASSERT_TRUE(flush_deferred_writes(*store_));
    for (auto* s : {&reference_, &store_}) {
      ASSERT_TRUE(pelvorn::storage::with_raw_connection(*(*s), [&](Connection& c) { return c.execute_batch(sql); }));
    }
  }

  TempDir dir_;
  StorageHandle reference_;
  StorageHandle store_;
  int passes_ = 0;
};

TEST_F(PassWritesTest, EveryTableEndsAsTheWholeRewriteLeavesIt) {
  const auto a = rec("a", 1000);
  const auto b = with(rec("b", 1000), [](auto& r) { r.local_port = 40001; });
  const auto c = with(rec("c", 1000), [](auto& r) { r.domain = "other.example"; r.process_name = "mail"; });
  const auto listener = with(rec("in", 1000), [](auto& r) { r.direction = Direction::inbound; });
  const auto bare = with(rec("bare", 1000), [](auto& r) {
    r.executable_path.reset();
    r.domain.reset();
    r.country.reset();
    r.threat_score.reset();
  });
  auto at = [](ConnectionRecord r, std::int64_t ts) {
    r.timestamp = ts;
    return r;
  };

  pass({a, b, c, listener});
  // Steady, with one record changing its counts and one losing its domain.
  pass({at(a, 2000), with(at(b, 2000), [](auto& r) { r.bytes_sent = 99; }),
        with(at(c, 2000), [](auto& r) { r.domain.reset(); }), at(listener, 2000)});
  // The same time again: nothing but the counts moves.
  pass({at(a, 2000), at(b, 2000)}, false);
  // A duplicate id, the later one different; a record without optionals.
  pass({at(a, 3000), with(at(a, 3001), [](auto& r) { r.threat_score = 80; }), at(bare, 3000)});
  // A duplicate id with the same values.
  pass({at(a, 4000), at(a, 4000), at(bare, 4000)}, false);
  pass({});
  // Back after an empty pass: the history rows and pairs come active again.
  pass({at(a, 6000), at(c, 6000)});
  // The pair of a with another address, no country and no path: the pair
  // keeps its country and path, takes the address.
  const auto a2 = with(rec("a2", 7000), [](auto& r) {
    r.remote_ip = "198.51.100.1";
    r.country.reset();
    r.executable_path.reset();
  });
  pass({at(a, 7000), a2});
  // Flags that only a hand edit leaves: an odd active value and an active
  // row the snapshot does not hold.
  both("UPDATE connection_history SET is_active = 7 WHERE id = 'a';"
       "UPDATE connection_history SET is_active = 1 WHERE id = 'b';"
       "UPDATE dns_activity SET is_active = 5;");
  pass({at(a, 8000), at(a2, 8000)});
  pass({at(a, 9000)}, false);
  // A new connection ahead of steady ones, then the list in another order.
  pass({at(bare, 10000), at(a, 10000), at(b, 10000), at(c, 10000)});
  pass({at(bare, 11000), at(listener, 11000), at(a, 11000), at(b, 11000), at(c, 11000)});
  pass({at(c, 12000), at(b, 12000), with(at(a, 12000), [](auto& r) { r.bytes_received = 5; }), at(bare, 12000)});
  // A repeated id whose last place is behind the others.
  pass({at(c, 13000), at(b, 13000), at(c, 13000), at(a, 13000)});
}

// A steady pass takes the history's rows from the snapshot of the pass
// before. Another connection (a second running copy, a hand edit) may have
// changed them in between: the next pass finds it out and writes what the
// plain statements write.
TEST_F(PassWritesTest, HistoryEditedByAnotherConnectionIsWrittenAgain) {
  auto other = open_database(dir_ / "store.db");
  ASSERT_TRUE(other) << format_storage_error(other.error());
  const auto a = rec("a", 1000);
  const auto b = with(rec("b", 1000), [](auto& r) { r.local_port = 40001; });
  const auto at = [](ConnectionRecord r, std::int64_t ts) {
    r.timestamp = ts;
    return r;
  };
  const char* edits[] = {
      "DELETE FROM connection_history WHERE id = 'a'",
      "UPDATE connection_history SET is_active = 0",
      "UPDATE connection_history SET domain = 'edited.example' WHERE id = 'b'",
      "UPDATE connection_history SET is_active = 1 WHERE id = 'gone'",
  };
  pass({a, b, with(rec("gone", 1000), [](auto& r) { r.local_port = 1; })});
  std::int64_t now = 2000;
  for (const char* edit : edits) {
    SCOPED_TRACE(edit);
    pass({at(a, now), at(b, now)});
    now += 1000;
    ASSERT_TRUE(flush_deferred_writes(*store_));
    ASSERT_TRUE(pelvorn::storage::with_raw_connection(*(*other), [&](Connection& c) { return c.execute_batch(edit); }));
    ASSERT_TRUE(
        pelvorn::storage::with_raw_connection(*reference_, [&](Connection& c) { return c.execute_batch(edit); }));
    pass({at(a, now), at(b, now)});
    now += 1000;
  }
}

TEST_F(PassWritesTest, AFailedAlertKeepsTheAlertsStoredBeforeIt) {
  ASSERT_TRUE(pelvorn::storage::with_raw_connection(*store_, [](Connection& c) {
    return c.execute_batch(
        "CREATE TRIGGER refuse BEFORE INSERT ON security_alerts WHEN NEW.id = 'conn:boom' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  }));
  const auto stored = insert_security_alerts(*store_, {alert_for(rec("x", 1)), alert_for(rec("boom", 1)),
                                                       alert_for(rec("y", 1))});
  ASSERT_FALSE(stored);
  auto left = load_security_alerts(*store_, -1, std::nullopt, false);
  ASSERT_TRUE(left);
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ(left->front().id, "conn:x");
}

TEST_F(PassWritesTest, AlertsOfOnePassReportWhichWereNew) {
  ASSERT_TRUE(insert_security_alerts(*store_, {alert_for(rec("old", 1))}));
  const auto stored = insert_security_alerts(
      *store_, {alert_for(rec("new", 2)), alert_for(rec("old", 2)), alert_for(rec("new", 3))});
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, (std::vector<bool>{true, false, false}));
}

// Many passes over a small world of connections, drawn at random: the same
// pairs through several addresses in one pass, names in two letter cases,
// sightings with and without country and path, inbound records, repeated
// ids, records coming and going, times that repeat. Seeded, so a failure
// repeats.
TEST_F(PassWritesTest, RandomPassesEndAsTheStatementsLeaveThem) {
  std::mt19937 rng(20261216);
  const auto pick = [&](const auto& options) { return options[rng() % std::size(options)]; };
  const std::optional<std::string> domains[] = {std::nullopt,       "",           "a.example",
                                                "A.Example",        "b.example",  "10.1.2.3",
                                                "2001:4860::8888"};
  const std::optional<std::string> countries[] = {std::nullopt, "Germany", "France"};
  const std::optional<std::string> paths[] = {std::nullopt, "/usr/bin/browser", "/opt/mail/mail"};
  const std::optional<std::uint8_t> scores[] = {std::nullopt, 10, 70};
  const char* processes[] = {"Browser.exe", "browser.exe", "mail", "svc"};
  const char* remotes[] = {"203.0.113.1", "203.0.113.2", "198.51.100.7"};
  const std::uint16_t ports[] = {443, 80, 53};
  const std::uint64_t counts[] = {0, 10, 99};
  const std::uint32_t pids[] = {700, 701};
  const char* locals[] = {"192.168.1.5", "10.0.0.5"};
  const std::uint16_t local_ports[] = {40000, 40001};
  const Protocol protocols[] = {Protocol::TCP, Protocol::UDP};

  // The world: twelve connections whose values change now and then.
  std::vector<ConnectionRecord> world;
  const auto redraw = [&](ConnectionRecord& r) {
    r.pid = pick(pids);
    r.local_ip = pick(locals);
    r.local_port = pick(local_ports);
    r.protocol = pick(protocols);
    r.bytes_received = pick(counts);
    r.process_name = pick(processes);
    r.executable_path = pick(paths);
    r.remote_ip = pick(remotes);
    r.remote_port = pick(ports);
    r.direction = rng() % 7 == 0 ? Direction::inbound : Direction::outbound;
    r.domain = pick(domains);
    r.country = pick(countries);
    r.threat_score = pick(scores);
    r.bytes_sent = pick(counts);
  };
  for (int i = 0; i < 12; ++i) {
    world.push_back(rec("c" + std::to_string(i), 0));
    redraw(world.back());
  }

  std::int64_t now = 1'000'000;
  for (int n = 0; n < 1200 && !HasFailure(); ++n) {
    // Mostly a new time each pass, sometimes the same again.
    if (rng() % 5 != 0) now += 10'000;
    for (auto& r : world) {
      if (rng() % 10 != 0) continue;
      // Now and then all values anew, now and then only one of them (a
      // steady row whose one value changed).
      if (rng() % 2 == 0) {
        redraw(r);
        continue;
      }
      ConnectionRecord drawn = r;
      redraw(drawn);
      const std::size_t which = rng() % kConnectionFieldCount;
      std::size_t k = 0;
      for_each_connection_field([&](const auto& field) {
        if (k++ == which) r.*field.member = drawn.*field.member;
      });
    }
    std::vector<ConnectionRecord> records;
    for (const auto& r : world) {
      if (rng() % 4 == 0) continue;
      records.push_back(r);
      records.back().timestamp = rng() % 20 == 0 ? now - 1 : now;
      // Now and then the same connection twice in one list.
      if (rng() % 15 == 0) records.push_back(records.back());
    }
    std::shuffle(records.begin(), records.end(), rng);
    // Looked at now and then, so the store holds back several passes' times
    // and counts before a read writes them.
    pass(records, rng() % 4 == 0);
    // The clean-up now and then, with a cut that the held-back times of
    // steady rows keep them from.
    if (rng() % 40 == 0) {
      const std::int64_t cut = now - 25'000;
      ASSERT_TRUE(pelvorn::storage::with_raw_connection(*reference_, [&](Connection& c) {
        return c.execute("DELETE FROM connection_history WHERE last_seen < ?1", cut);
      }));
      ASSERT_TRUE(delete_history_before(*store_, cut));
    }
  }
}

}  // namespace
}  // namespace pelvorn::storage
