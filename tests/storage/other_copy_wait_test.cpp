// Every store write that reads before it writes waits for another running
// copy's write instead of failing with "database is locked": the monitor
// pass (DNS activity, alerts, snapshot and history) and the clean-up.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "other_copy_write.hpp"
#include "plain_records.hpp"
#include "storage/alerts.hpp"
#include "storage/dns.hpp"
#include "storage/retention.hpp"
#include "storage/snapshot.hpp"
#include "storage/traffic.hpp"
#include "store_fixture.hpp"

namespace pelvorn::storage {
namespace {

class OtherCopyWait : public StoreTest {};

TEST_F(OtherCopyWait, PassAndCleanUpWritesWaitForAnotherCopysWrite) {
  struct Case {
    const char* name;
    std::function<void(Storage&)> arrange;
    std::function<StorageResult<void>(Storage&)> write;
    // A query whose count shows the write done.
    const char* shows;
    std::int64_t expected;
  };
  const auto as_void = [](auto r) -> StorageResult<void> {
    if (!r) return std::unexpected(r.error());
    return {};
  };
  const std::vector<Case> cases = {
      {"snapshot and history",
       [](Storage& s) {
         ASSERT_TRUE(replace_live_snapshot(s, {plain_connection("a", 1), plain_connection("b", 1)}));
       },
       [](Storage& s) {
         return replace_live_snapshot(s, {plain_connection("a", 2), plain_connection("c", 2)});
       },
       "SELECT COUNT(*) FROM connection_history WHERE is_active = 1 AND id IN ('a', 'c')", 2},
      {"DNS activity",
       [](Storage& s) {
         ASSERT_TRUE(record_dns_activity(s, {plain_connection("a", 1), plain_connection("b", 1)}));
       },
       [](Storage& s) {
         return record_dns_activity(s, {plain_connection("a", 2), plain_connection("c", 2)});
       },
       "SELECT COUNT(*) FROM dns_activity WHERE is_active = 1", 2},
      {"alerts of a pass", [](Storage& s) { ASSERT_TRUE(insert_security_alerts(s, {plain_alert("old")})); },
       [&](Storage& s) {
         return as_void(insert_security_alerts(s, {plain_alert("old"), plain_alert("new")}));
       },
       "SELECT COUNT(*) FROM security_alerts", 2},
      {"clean-up",
       [](Storage& s) {
         ASSERT_TRUE(replace_live_snapshot(s, {plain_connection("old", 10), plain_connection("new", 1'000'000'000)}));
         // Gone from the live snapshot, which the clean-up leaves alone.
         ASSERT_TRUE(replace_live_snapshot(s, {plain_connection("new", 1'000'000'000)}));
         ASSERT_TRUE(insert_traffic_sample(s, 10, 1, 1));
       },
       [&](Storage& s) { return as_void(apply_retention_at(s, 40LL * 86'400'000)); },
       "SELECT (SELECT COUNT(*) FROM connection_history) + (SELECT COUNT(*) FROM traffic_samples)", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec(
        "DELETE FROM connection_history; DELETE FROM dns_activity; DELETE FROM security_alerts;"
        "DELETE FROM traffic_samples;");
    c.arrange(*store_);
    const auto written = run_while_another_copy_writes(*store_, dir_ / "pelvorn.db", [&] { return c.write(*store_); });
    EXPECT_TRUE(written) << format_storage_error(written.error());
    EXPECT_EQ(count(c.shows), c.expected);
  }
  // Every other copy's write went in too.
  EXPECT_EQ(*get_meta(*store_, "other copy"), std::to_string(cases.size()));
}

}  // namespace
}  // namespace pelvorn::storage
