// The snapshot, history and DNS activity writes change only the rows a pass
// changes. These tests hold them to the plain statements they replace:
// empty the snapshot and insert every record, clear every active flag and
// upsert every record, one commit per alert. Both run over the same passes
// and every table must end the same.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "records/dns_activity_key.hpp"
#include "storage/alerts.hpp"
#include "storage/dns.hpp"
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
                              "DELETE FROM connections;"));
  for (const auto& r : records) {
    const auto sent = static_cast<std::int64_t>(r.bytes_sent);
    const auto received = static_cast<std::int64_t>(r.bytes_received);
    const std::string_view protocol = to_text(r.protocol);
    const std::string_view direction = to_text(r.direction);
    ASSERT_TRUE(c.execute("INSERT OR REPLACE INTO connections (id, timestamp, " CONNECTION_COLUMNS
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

#undef CONNECTION_COLUMNS

// Every row of every table, each value with its type, in key order.
std::vector<std::string> dump(Storage& store) {
  return store.with_connection([](Connection& c) {
    std::vector<std::string> out;
    auto tables = c.prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name");
    EXPECT_TRUE(tables);
    auto names = read_rows<std::string>(*tables, [](const Statement& s) { return s.get<std::string>(0); });
    EXPECT_TRUE(names);
    for (const std::string& table : *names) {
      sqlite3_stmt* stmt = nullptr;
      // Row ids are left out: which row id a row has is not part of its state.
      const std::string sql = "SELECT * FROM " + table + " ORDER BY 1";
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

std::vector<std::string> row_order(Storage& store) {
  return store.with_connection([](Connection& c) {
    auto stmt = c.prepare("SELECT id FROM connections ORDER BY rowid");
    EXPECT_TRUE(stmt);
    return read_rows<std::string>(*stmt, [](const Statement& s) { return s.get<std::string>(0); })
        .value_or(std::vector<std::string>{});
  });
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
  }

  // One pass on both stores: alerts for the records, the DNS activity, the
  // snapshot and the history.
  void pass(const std::vector<ConnectionRecord>& records) {
    std::vector<SecurityAlert> alerts;
    for (const auto& r : records) alerts.push_back(alert_for(r));
    reference_->with_connection([&](Connection& c) {
      reference_alerts(c, alerts);
      reference_dns(c, records);
      reference_replace(c, records);
    });
    ASSERT_TRUE(insert_security_alerts(*store_, alerts));
    ASSERT_TRUE(record_dns_activity(*store_, records));
    ASSERT_TRUE(replace_live_snapshot(*store_, records));
    ++passes_;
    EXPECT_EQ(dump(*store_), dump(*reference_)) << "after pass " << passes_;
    // Rows of one time list in row order: that order is the reference's too.
    EXPECT_EQ(row_order(*store_), row_order(*reference_)) << "after pass " << passes_;
  }

  // The same SQL on both stores.
  void both(std::string_view sql) {
    for (auto* s : {&reference_, &store_}) {
      ASSERT_TRUE((*s)->with_connection([&](Connection& c) { return c.execute_batch(sql); }));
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
  pass({at(a, 2000), at(b, 2000)});
  // A duplicate id, the later one different; a record without optionals.
  pass({at(a, 3000), with(at(a, 3001), [](auto& r) { r.threat_score = 80; }), at(bare, 3000)});
  // A duplicate id with the same values.
  pass({at(a, 4000), at(a, 4000), at(bare, 4000)});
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
  pass({at(a, 9000)});
  // A new connection ahead of steady ones, then the list in another order.
  pass({at(bare, 10000), at(a, 10000), at(b, 10000), at(c, 10000)});
  pass({at(bare, 11000), at(listener, 11000), at(a, 11000), at(b, 11000), at(c, 11000)});
  pass({at(c, 12000), at(b, 12000), with(at(a, 12000), [](auto& r) { r.bytes_received = 5; }), at(bare, 12000)});
  // A repeated id whose last place is behind the others.
  pass({at(c, 13000), at(b, 13000), at(c, 13000), at(a, 13000)});
}

TEST_F(PassWritesTest, AFailedAlertKeepsTheAlertsStoredBeforeIt) {
  ASSERT_TRUE(store_->with_connection([](Connection& c) {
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

}  // namespace
}  // namespace pelvorn::storage
