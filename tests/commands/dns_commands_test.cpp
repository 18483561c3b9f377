// The DNS and geography commands through the handler: limits with their
// defaults and clamps, the filters of the activity list, the grouping per
// process and the country counts.

#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "json_fields.hpp"
#include "storage/dns.hpp"
#include "storage/raw_access.hpp"

namespace pelvorn::commands {
namespace {

using Strings = std::vector<std::string>;

// Builds one connection of a process to a domain. Process and domain also form the id, so
// repeating the pair in a later pass gives the same id with a new timestamp. Without a country the
// field stays absent, which the geography test relies on.
ConnectionRecord sighting(const std::string& process, const std::string& domain, std::int64_t timestamp,
                          std::optional<std::string> country = std::nullopt) {
  ConnectionRecord r;
  r.id = process + "|" + domain;
  r.timestamp = timestamp;
  r.process_name = process;
  r.local_ip = "10.0.0.2";
  r.remote_ip = "198.51.100.7";
  r.remote_port = 443;
  r.domain = domain;
  r.country = std::move(country);
  return r;
}

// Rows are written straight into the store and read back through the handler, so a failing
// expectation points at the reading commands or at what the store recorded.
class DnsCommands : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    register_store();
  }
  // Each call stands for one snapshot. Pairs missing from the latest call stay listed but no
  // longer count as active, so how a test splits its rows over calls matters. A failed assertion
  // here ends this helper, not the test that called it.
  void pass(const std::vector<ConnectionRecord>& records) {
    auto r = storage::record_dns_activity(*store_, records);
    ASSERT_TRUE(r) << storage::format_storage_error(r.error());
  }
  // `n` pairs of distinct processes and domains, the newest last.
  void pairs(int n) {
    // With 2100 pairs, the rows exceed the largest limit of 2000. The remainder by 150 gives 150
    // countries with 14 pairs each, more than the geography limit of 100.
    std::vector<ConnectionRecord> records;
    for (int i = 0; i < n; ++i) {
      records.push_back(sighting("p" + std::to_string(i) + ".exe", "d" + std::to_string(i) + ".example", i,
                                 "Country " + std::to_string(i % 150)));
    }
    pass(records);
  }
  // Returns the text even when the command failed, so a caller may report a second failure caused
  // by the same error.
  std::string ok(const std::string& command, const std::string& args = "{}") {
    const auto r = call(command, args);
    EXPECT_TRUE(r.ok) << command << " " << args << ": " << r.json;
    return r.json;
  }
  // Counts how often the key occurs, not the elements themselves. The key must therefore appear
  // once per element: `totalHits` works for process groups, but `processName` also appears in each
  // of their rows.
  std::size_t count(const std::string& command, const std::string& args, std::string_view key) {
    return field_values(ok(command, args), key).size();
  }
};

// Each command has its own default and maximum: 30 and 100 for countries, 500 and 2000 for
// activity, 200 and 1000 for processes. A limit of 0 becomes 1 in all three. The largest unsigned
// 64-bit value must clamp to 2000 instead of wrapping to a negative number.
TEST_F(DnsCommands, LimitsTakeTheirDefaultsAndClamps) {
  pairs(2100);
  struct Case {
    const char* command;
    const char* key;  // one per answered element
    const char* args;
    std::size_t rows;
  };
  const Case cases[] = {
      {"get_geo_summary", "countryCode", "{}", 30},
      {"get_geo_summary", "countryCode", R"({"limit":null})", 30},
      {"get_geo_summary", "countryCode", R"({"limit":0})", 1},
      {"get_geo_summary", "countryCode", R"({"limit":100})", 100},
      {"get_geo_summary", "countryCode", R"({"limit":500})", 100},
      {"list_dns_activity", "firstSeen", "{}", 500},
      {"list_dns_activity", "firstSeen", R"({"limit":0})", 1},
      {"list_dns_activity", "firstSeen", R"({"limit":2000})", 2000},
      {"list_dns_activity", "firstSeen", R"({"limit":18446744073709551615})", 2000},
      {"list_dns_by_process", "totalHits", "{}", 200},
      {"list_dns_by_process", "totalHits", R"({"limit":0})", 1},
      {"list_dns_by_process", "totalHits", R"({"limit":1000})", 1000},
      {"list_dns_by_process", "totalHits", R"({"limit":5000})", 1000},
  };
  for (const auto& c : cases) EXPECT_EQ(count(c.command, c.args, c.key), c.rows) << c.command << " " << c.args;
  // Clamping applies to whole, non-negative numbers; a negative or fractional limit is an error
  // for each of the three commands.
  for (const char* command : {"get_geo_summary", "list_dns_activity", "list_dns_by_process"}) {
    EXPECT_FALSE(call(command, R"({"limit":-1})").ok) << command;
    EXPECT_FALSE(call(command, R"({"limit":2.5})").ok) << command;
  }
}

// Germany has three pairs, a/one, b/one and a/two, but only two distinct domains. The row without
// a country is left out, and so is "Local". That comparison respects case, so "local" is counted
// like a country.
TEST_F(DnsCommands, GeoSummaryCountsPairsAndDomainsOutsideLocal) {
  pass({sighting("a.exe", "one.example", 1, "Germany"), sighting("b.exe", "one.example", 2, "Germany"),
        sighting("a.exe", "two.example", 3, "Germany"), sighting("a.exe", "lan.example", 4, "Local"),
        sighting("a.exe", "lan2.example", 5, "local"), sighting("a.exe", "none.example", 6),
        sighting("a.exe", "us.example", 7, "united states"), sighting("b.exe", "us.example", 8, "united states")});
  // Rows are ordered by connection count, 3, 2, 1. The country keeps the spelling it was stored
  // with, even where its code is found from lower-case text.
  EXPECT_EQ(ok("get_geo_summary"),
            "[{\"country\":\"Germany\",\"countryCode\":\"DE\",\"connectionCount\":3,\"domainCount\":2},"
            "{\"country\":\"united states\",\"countryCode\":\"US\",\"connectionCount\":2,\"domainCount\":1},"
            "{\"country\":\"local\",\"countryCode\":\"LO\",\"connectionCount\":1,\"domainCount\":1}]");
}

// The process name and the query follow different rules. The name must match exactly, including
// case and trailing blanks, and an empty name matches nothing. The query is trimmed, ignores case,
// looks in domain, process name and remote address, and filters nothing when blank.
TEST_F(DnsCommands, ActivityFilters) {
  pass({sighting("Chrome.exe", "www.Example.com", 1), sighting("chrome.exe", "cdn.test", 2),
        sighting("svc.exe", "example.org", 3)});
  pass({sighting("svc.exe", "example.org", 4), sighting("chrome.exe", "cdn.test", 5)});  // the current snapshot
  // The values keep their JSON quotes, which is why the expected domains are written with them.
  const auto domains = [&](const std::string& args) { return field_values(ok("list_dns_activity", args), "domain"); };
  struct Case {
    const char* args;
    Strings domains;
  };
  const Case cases[] = {
      {"{}", {"\"cdn.test\"", "\"example.org\"", "\"www.Example.com\""}},
      {R"({"activeOnly":true})", {"\"cdn.test\"", "\"example.org\""}},
      {R"({"activeOnly":false})", {"\"cdn.test\"", "\"example.org\"", "\"www.Example.com\""}},
      {R"({"processName":"chrome.exe"})", {"\"cdn.test\""}},
      {R"({"processName":"Chrome.exe"})", {"\"www.Example.com\""}},
      {R"({"processName":"chrome.exe "})", {}},
      {R"({"processName":""})", {}},
      {R"({"query":"  EXAMPLE "})", {"\"example.org\"", "\"www.Example.com\""}},
      {R"({"query":"CHROME","activeOnly":true})", {"\"cdn.test\""}},
      {R"({"query":"198.51.100.7","processName":"svc.exe"})", {"\"example.org\""}},
      {R"({"query":"   "})", {"\"cdn.test\"", "\"example.org\"", "\"www.Example.com\""}},
      {R"({"query":"nowhere"})", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(domains(c.args), c.domains) << c.args;
  // Types are not converted: the number 1 is no substitute for true, nor an array of one text for
  // a text.
  for (const char* bad : {R"({"activeOnly":"yes"})", R"({"activeOnly":1})", R"({"query":5})",
                          R"({"processName":["a"]})"}) {
    EXPECT_FALSE(call("list_dns_activity", bad).ok) << bad;
  }
}

// The query is applied after the newest rows have been read, so a match further back is missed.
// With 41 rows, a limit of 10 reads 40 and misses the oldest, while 11 reads up to 44 and finds
// it.
TEST_F(DnsCommands, ActivityLooksOnlyAtFourTimesTheLimitNewestRows) {
  std::vector<ConnectionRecord> records{sighting("old.exe", "needle.example", 1)};
  for (int i = 0; i < 40; ++i) records.push_back(sighting("p" + std::to_string(i), "hay.example", 100 + i));
  pass(records);  // the needle is the 41st newest row
  EXPECT_EQ(ok("list_dns_activity", R"({"query":"needle","limit":10})"), "[]");
  EXPECT_EQ(count("list_dns_activity", R"({"query":"needle","limit":11})", "domain"), 1u);
}

// Hits add up over passes. busy.exe has two domains seen in three passes, so its total is 6. The
// two others have one hit each, and the one seen more recently comes first.
TEST_F(DnsCommands, ByProcessGroupsRowsAndSortsByHits) {
  pass({sighting("tie-old.exe", "t.example", 1)});
  pass({sighting("tie-new.exe", "t.example", 2)});
  for (int i = 0; i < 3; ++i)
    pass({sighting("busy.exe", "a.example", 10 + i), sighting("busy.exe", "b.example", 10 + i)});

  const auto groups = ok("list_dns_by_process");
  EXPECT_EQ(field_values(groups, "processName"),
            (Strings{"\"busy.exe\"", "\"busy.exe\"", "\"busy.exe\"", "\"tie-new.exe\"", "\"tie-new.exe\"",
                     "\"tie-old.exe\"", "\"tie-old.exe\""}));  // each group's name, then its rows' names
  EXPECT_EQ(field_values(groups, "totalHits"), (Strings{"6", "1", "1"}));

  // The limit bounds the rows read, not just the groups returned. With 1, a single busy.exe row is
  // read, so its total is 3 rather than 6.
  const auto one = ok("list_dns_by_process", R"({"limit":1})");
  EXPECT_EQ(field_values(one, "totalHits"), (Strings{"3"}));
  EXPECT_EQ(field_values(one, "domain").size(), 1u);

  // The query narrows the rows before they are grouped, so busy.exe disappears, and a query
  // without a match gives an empty list, not an error.
  EXPECT_EQ(field_values(ok("list_dns_by_process", R"({"query":"T.EXAMPLE"})"), "totalHits"), (Strings{"1", "1"}));
  EXPECT_EQ(ok("list_dns_by_process", R"({"query":"nothing"})"), "[]");
}

// All three commands read this one table, so dropping it makes each fail, and the database's
// message has to reach the caller.
TEST_F(DnsCommands, AStoreFailureRejectsWithItsText) {
  ASSERT_TRUE(pelvorn::storage::with_raw_connection(
      *store_, [](storage::Connection& c) { return c.execute_batch("DROP TABLE dns_activity;"); }));
  for (const char* command : {"get_geo_summary", "list_dns_activity", "list_dns_by_process"}) {
    const auto r = call(command);
    EXPECT_FALSE(r.ok) << command;
    EXPECT_EQ(r.json.rfind("\"sqlite error: ", 0), 0u) << r.json;
  }
}

}  // namespace
}  // namespace pelvorn::commands
