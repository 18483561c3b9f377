/*
 * Tests how live connections are folded into one row per application. Records are grouped by
 * process name and pid; the path and country come from the newest record, while counts, sums,
 * threat score and top host come from the whole group. Each summarize call replaces the live
 * snapshot first, so it sees just the records it is given, whereas firewall rules stored earlier
 * in a test remain and supply the actions.
 */
#include "storage/app_summary.hpp"

#include <gtest/gtest.h>

#include "storage/firewall.hpp"
#include "storage/raw_access.hpp"
#include "storage/snapshot.hpp"
#include "support/temp_dir.hpp"

namespace pelvorn::storage {
namespace {

using pelvorn::testing::TempDir;

class AppSummaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = open_database(dir_ / "pelvorn.db");
    ASSERT_TRUE(s) << format_storage_error(s.error());
    store_ = *s;
  }

  // Records get distinct ids; the timestamp orders them newest first.
  ConnectionRecord rec(std::string name, std::uint32_t pid, std::int64_t ts, std::optional<std::uint8_t> score = {},
                       std::optional<std::string> domain = "example.com") {
    ConnectionRecord r;
    r.id = "c" + std::to_string(next_id_++);
    r.timestamp = ts;
    r.pid = pid;
    r.process_name = std::move(name);
    // Built from r.process_name because name has been moved from by now.
    r.executable_path = "C:\\Apps\\" + r.process_name;
    r.local_ip = "10.0.0.2";
    // Depends only on the pid, so records of one group share their address and count as one host
    // when they have no domain.
    r.remote_ip = "203.0.113." + std::to_string(pid % 250);
    r.remote_port = 443;
    r.bytes_sent = 1;
    r.bytes_received = 2;
    r.domain = std::move(domain);
    // Carries the timestamp, so a row's country tells which record its details were taken from.
    r.country = "Country " + std::to_string(ts);
    r.threat_score = score;
    return r;
  }

  std::vector<AppSummary> summarize(const std::vector<ConnectionRecord>& snapshot, std::size_t limit = 500) {
    auto replaced = replace_live_snapshot(*store_, snapshot);
    EXPECT_TRUE(replaced) << format_storage_error(replaced.error());
    auto rows = summarize_applications(*store_, limit);
    EXPECT_TRUE(rows) << format_storage_error(rows.error());
    return rows ? *rows : std::vector<AppSummary>{};
  }

  TempDir dir_;
  StorageHandle store_;
  int next_id_ = 0;
};

TEST_F(AppSummaryTest, GroupsByNameAndPidWithTheNewestRecordsDetails) {
  EXPECT_TRUE(summarize({}).empty());

  auto older = rec("app.exe", 7, 100);
  // The newer record sent 1 byte, so the upload sum is UINT64_MAX + 1, which wraps to 0; the
  // download sum is 2 + 2.
  older.bytes_sent = UINT64_MAX;  // sums wrap
  older.executable_path = "C:\\Old\\app.exe";
  const auto rows = summarize({rec("app.exe", 7, 300), older, rec("app.exe", 8, 200)});
  ASSERT_EQ(rows.size(), 2u);
  const AppSummary& a = rows[0];
  EXPECT_EQ(a.id, "app.exe-7");
  EXPECT_EQ(a.connections, 2u);
  EXPECT_EQ(a.executable_path, "C:\\Apps\\app.exe");
  EXPECT_EQ(a.country, "Country 300");
  // The group's oldest time, although the other details come from the newest record.
  EXPECT_EQ(a.first_seen, 100);
  EXPECT_EQ(a.download_bytes, 4u);
  EXPECT_EQ(a.upload_bytes, 0u);
  EXPECT_EQ(rows[1].id, "app.exe-8");
  EXPECT_EQ(rows[1].connections, 1u);
}

TEST_F(AppSummaryTest, ThreatScoreIsTheHighestWithFifteenForAnUnscoredNewestRecord) {
  // Only a missing score on the newest record counts as 15; on an older one it is skipped. So none
  // with 10 gives 15, the higher of the two, while 10 with none stays 10.
  const struct {
    std::optional<std::uint8_t> newest, older;
    std::uint8_t expected;
  } cases[] = {
      {std::nullopt, std::nullopt, 15}, {std::nullopt, 30, 30}, {std::nullopt, 10, 15},
      {10, std::nullopt, 10},           {40, 90, 90},
  };
  for (const auto& c : cases) {
    const auto rows = summarize({rec("a", 1, 20, c.newest), rec("a", 1, 10, c.older)});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].threat_score, c.expected);
  }
}

TEST_F(AppSummaryTest, TopHostIsTheMostFrequentDomainOrAddress) {
  auto no_domain = rec("a", 1, 30, {}, std::nullopt);
  // The newest record's address counts once and the older domain twice, so frequency goes before
  // age.
  auto rows = summarize({no_domain, rec("a", 1, 20, {}, "cdn.example"), rec("a", 1, 10, {}, "cdn.example")});
  EXPECT_EQ(rows.at(0).top_host, "cdn.example");

  // An empty domain still counts as the host; ties go to the newest host.
  rows = summarize({rec("a", 1, 30, {}, ""), rec("a", 1, 20, {}, ""), no_domain});
  EXPECT_EQ(rows.at(0).top_host, "");
  // One each, so the newest record decides, and its host is the address.
  rows = summarize({no_domain, rec("a", 1, 20, {}, "x.example")});
  EXPECT_EQ(rows.at(0).top_host, no_domain.remote_ip);
}

TEST_F(AppSummaryTest, RowsCarryTheRuleActionsAndSurviveAFailingLookup) {
  ASSERT_TRUE(upsert_firewall_rule(*store_, "b.exe", std::nullopt, RuleAction::Block, RuleAction::Ask, 1));
  // The path differs from the one rec() builds only in the case of its letters.
  ASSERT_TRUE(upsert_firewall_rule(*store_, "a.exe", "c:\\apps\\A.EXE", RuleAction::Allow, RuleAction::Block, 1));
  // Two records put a.exe at rows[0]; b.exe and c.exe have one each and follow it.
  const std::vector<ConnectionRecord> snapshot = {rec("a.exe", 1, 3), rec("a.exe", 1, 2), rec("b.exe", 2, 1),
                                                  rec("c.exe", 3, 0)};
  auto rows = summarize(snapshot);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].inbound_action, RuleAction::Allow);  // path rule, any ASCII case
  EXPECT_EQ(rows[0].outbound_action, RuleAction::Block);
  EXPECT_EQ(rows[1].inbound_action, RuleAction::Block);  // name rule as the fallback
  EXPECT_EQ(rows[1].outbound_action, RuleAction::Ask);
  EXPECT_EQ(rows[2].inbound_action, std::nullopt);

  auto dropped = pelvorn::storage::with_raw_connection(
      *store_, [](Connection& c) { return c.execute_batch("DROP TABLE firewall_rules"); });
  ASSERT_TRUE(dropped);
  // Without the table the rule lookup fails, yet the rows still come, just with no actions.
  rows = summarize(snapshot);
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& r : rows) {
    EXPECT_EQ(r.inbound_action, std::nullopt);
    EXPECT_EQ(r.outbound_action, std::nullopt);
  }
}

TEST_F(AppSummaryTest, MostConnectionsFirstAndCutToTheLimit) {
  std::vector<ConnectionRecord> snapshot;
  // These records are newer than those of "five", so only the connection count can put "five"
  // first. The cut to one row must come after the sorting, or the wrong application could be left.
  for (int i = 0; i < 3; ++i) snapshot.push_back(rec("three", 3, 100 + i));
  for (int i = 0; i < 5; ++i) snapshot.push_back(rec("five", 5, 10 + i));
  const auto rows = summarize(snapshot, 1);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, "five-5");
  EXPECT_EQ(rows[0].connections, 5u);
}

TEST(AppSummaryJson, WritesEveryMemberWithNullActions) {
  // Filled by position; the differing numbers would show two swapped members. Absent values are
  // written as null, not left out.
  AppSummary s{"a-1", "a", 1, std::nullopt, 2, "h", std::nullopt, 15, 3, 4, 5, RuleAction::Block, std::nullopt};
  EXPECT_EQ(to_json(s),
            R"({"id":"a-1","processName":"a","pid":1,"executablePath":null,"connections":2,"topHost":"h",)"
            R"("country":null,"threatScore":15,"downloadBytes":3,"uploadBytes":4,"firstSeen":5,)"
            R"("inboundAction":"block","outboundAction":null})");
}

}  // namespace
}  // namespace pelvorn::storage
