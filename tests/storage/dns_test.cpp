/*
 * Checks how passes of connection records become DNS activity rows, and what the reads make of
 * those rows. Tests build records with sighting(), hand them over in passes through record(), and
 * read the result with list() or ids(). One call is one pass: it merges its records into rows
 * keyed by process and domain and also resets which rows are active, so how records are grouped
 * into calls matters. Plain SQL between passes sets up states the passes do not produce
 * themselves. The reverse lookup cache, country totals, process groups and JSON texts are checked
 * beside this.
 */
#include "storage/dns.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <map>

#include "storage/demo.hpp"
#include "store_fixture.hpp"

namespace pelvorn::storage {
namespace {

ConnectionRecord sighting(std::string process, std::optional<std::string> domain, std::string remote,
                          std::int64_t timestamp, std::optional<std::string> country = std::nullopt,
                          Direction direction = Direction::outbound) {
  ConnectionRecord r;
  r.id = "TCP:10.0.0.2:50000:" + remote + ":443";
  r.timestamp = timestamp;
  r.pid = 42;
  r.process_name = std::move(process);
  r.local_ip = "10.0.0.2";
  r.local_port = 50000;
  // The move must come after the id is built, since the id copies the text of remote.
  r.remote_ip = std::move(remote);
  r.remote_port = 443;
  r.direction = direction;
  r.domain = std::move(domain);
  r.country = std::move(country);
  return r;
}

class DnsStore : public StoreTest {
 protected:
  // Runs one pass that must succeed. A failed ASSERT here returns from this helper alone, so the
  // calling test still goes on to its own checks.
  void record(const std::vector<ConnectionRecord>& records) {
    auto r = record_dns_activity(*store_, records);
    ASSERT_TRUE(r) << format_storage_error(r.error());
  }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. A failed read is
  // reported and then yields an empty list.
  std::vector<DnsActivity> list(DnsActivityFilter filter = {}, std::uint32_t limit = 500) {
    auto r = load_dns_activity(*store_, filter, limit);
    EXPECT_TRUE(r) << format_storage_error(r.error());
    return r.value_or(std::vector<DnsActivity>{});
  }
  // Keeps the order of the read, so comparing the ids also checks the sorting.
  std::vector<std::string> ids(DnsActivityFilter filter = {}, std::uint32_t limit = 500) {
    std::vector<std::string> out;
    for (const auto& a : list(std::move(filter), limit)) out.push_back(a.id);
    return out;
  }
};

TEST_F(DnsStore, ReverseCacheReadsWritesAndReplaces) {
  // The star unwraps the result, not the hostname: a missing address is a successful read that
  // holds nullopt.
  EXPECT_EQ(*get_cached_hostname(*store_, "1.2.3.4"), std::nullopt);
  ASSERT_TRUE(put_cached_hostname(*store_, "1.2.3.4", "one.example"));
  ASSERT_TRUE(put_cached_hostname(*store_, "5.6.7.8", "five.example"));
  ASSERT_TRUE(put_cached_hostname(*store_, "1.2.3.4", "uno.example"));
  EXPECT_EQ(*get_cached_hostname(*store_, "1.2.3.4"), "uno.example");
  EXPECT_EQ(*get_cached_hostname(*store_, "5.6.7.8"), "five.example");
  EXPECT_EQ(count("SELECT COUNT(*) FROM reverse_dns_cache"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM reverse_dns_cache WHERE updated_at > 0"), 2);
}

TEST_F(DnsStore, UnusableDomainsFallBackToTheRemoteAddress) {
  // A domain that is absent, empty or itself an IP address, in IPv4 or IPv6 form, gives way to the
  // remote address. The last case is a usable name, as a contrast.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "editor.exe:93.184.216.34"},
      {"", "editor.exe:93.184.216.34"},
      {"8.8.4.4", "editor.exe:93.184.216.34"},
      {"2001:DB8::1", "editor.exe:93.184.216.34"},
      {"Mirror.Example", "editor.exe:mirror.example"},
  };
  for (const auto& [domain, id] : cases) {
    record({sighting("Editor.EXE", domain, "93.184.216.34", 1)});
    const auto rows = list();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, id);
    // The id is lower-cased but the domain column keeps the spelling it was seen with:
    // "Mirror.Example" stays so beside the id "editor.exe:mirror.example".
    EXPECT_EQ(rows[0].domain, domain && id.ends_with("mirror.example") ? *domain : "93.184.216.34");
    // Without this the row of the fallback cases would still be there for the last case, and the
    // list would hold two rows instead of one.
    exec("DELETE FROM dns_activity");
  }
}

TEST_F(DnsStore, RepeatedSightingsUpdateOneRow) {
  auto first = sighting("Editor.EXE", "mirror.example", "1.1.1.1", 100, "Germany");
  first.executable_path = "C:\\Tools\\editor.exe";
  record({first});
  // Same pair in another letter case, later, without country or path, from
  // a new address: it updates the first row.
  record({sighting("editor.exe", "MIRROR.example", "2.2.2.2", 200)});
  const auto rows = list();
  ASSERT_EQ(rows.size(), 1u);
  // Process and domain keep the spelling of the first sighting, and first_seen stays 100. The
  // address, last_seen and the count follow the second one. Its missing country and path do not
  // wipe the stored values.
  EXPECT_EQ(rows[0], (DnsActivity{"editor.exe:mirror.example", "Editor.EXE", "C:\\Tools\\editor.exe",
                                  "mirror.example", "2.2.2.2", 100, 200, 2, "Germany", true}));
  // Two connections of one pair in one pass count twice; a new country wins.
  record({sighting("editor.exe", "mirror.example", "2.2.2.2", 300, "France"),
          sighting("editor.exe", "mirror.example", "2.2.2.3", 300)});
  // Two hits from before plus two from this pass make four, although both new sightings carry the
  // same time.
  EXPECT_EQ(list()[0].hit_count, 4u);
  // The second sighting of the pass has no country, and that must not undo the "France" brought by
  // the first.
  EXPECT_EQ(list()[0].country, "France");
  // Within a pass the later record decides the address, even at an equal timestamp.
  EXPECT_EQ(list()[0].remote_ip, "2.2.2.3");
}

TEST_F(DnsStore, InboundNeverCountsAndEachPassSetsTheActiveFlags) {
  record({sighting("a.exe", "a.example", "1.1.1.1", 1), sighting("b.exe", "b.example", "1.1.1.2", 1)});
  // The second pass sees b.exe and c.exe as inbound only. That neither refreshes the existing row
  // of b.exe nor creates one for c.exe.
  record({sighting("a.exe", "a.example", "1.1.1.1", 2),
          sighting("b.exe", "b.example", "1.1.1.2", 2, std::nullopt, Direction::inbound),
          sighting("c.exe", "c.example", "1.1.1.3", 2, std::nullopt, Direction::inbound)});
  EXPECT_EQ(ids(), (std::vector<std::string>{"a.exe:a.example", "b.exe:b.example"}));
  // The third filter field keeps active rows alone. b.exe drops out because this pass had no
  // outbound sighting of it.
  EXPECT_EQ(ids({std::nullopt, std::nullopt, true}), (std::vector<std::string>{"a.exe:a.example"}));
  const auto rows = list();
  // Rows come newest first, so index 1 is b.exe, still with the count and time of the first pass.
  EXPECT_EQ(rows[1].hit_count, 1u);
  EXPECT_EQ(rows[1].last_seen, 1);
  // A pass without records is not a no-op: it clears the active flag of the rows left from the
  // pass before.
  record({});
  EXPECT_TRUE(ids({std::nullopt, std::nullopt, true}).empty());
}

TEST_F(DnsStore, AFailedPassLeavesNothingOfItBehind) {
  record({sighting("a.exe", "a.example", "1.1.1.1", 1)});
  // Makes the database refuse one domain, so that a pass fails although another of its records is
  // acceptable.
  exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON dns_activity WHEN NEW.domain = 'bad.example' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // Calls the store directly because record() treats a failure as a test error.
  auto r = record_dns_activity(*store_, {sighting("b.exe", "b.example", "1.1.1.2", 2),
                                         sighting("c.exe", "bad.example", "1.1.1.3", 2)});
  ASSERT_FALSE(r);
  EXPECT_EQ(format_storage_error(r.error()), "sqlite error: refused");
  const auto rows = list();
  ASSERT_EQ(rows.size(), 1u);
  // The failed pass did not contain a.exe. Its row being active still shows that the clearing of
  // the flags was rolled back together with the insert of b.exe.
  EXPECT_TRUE(rows[0].is_active);
  // The store is usable afterwards (the transaction was closed).
  record({sighting("b.exe", "b.example", "1.1.1.2", 3)});
  // The row of b.exe is new here, since the failed pass left none: one row before and one now.
  EXPECT_EQ(list().size(), 2u);
}

TEST_F(DnsStore, FiltersByQueryProcessAndActivity) {
  // Four pairs in the first pass and one in the second leave five rows, of which only news.example
  // is active.
  record({sighting("Outlook.exe", "imap.MAIL.example", "10.9.8.7", 1),
          sighting("thunderbird", "smtp.example", "10.9.8.6", 2),
          sighting("mailer.exe", "cdn.example", "192.0.2.1", 3),
          sighting("browser.exe", "Ωmega.example", "198.51.100.7", 4)});
  record({sighting("browser.exe", "news.example", "198.51.100.8", 5)});
  // The query is trimmed and matched without regard to ASCII case, in the process name as well as
  // the domain. "MAIL" finds mailer.exe by its name and outlook.exe by its domain, newest first.
  EXPECT_EQ(ids({"  MAIL\t", std::nullopt, false}),
            (std::vector<std::string>{"mailer.exe:cdn.example", "outlook.exe:imap.mail.example"}));
  EXPECT_EQ(ids({"9.8.7", std::nullopt, false}), (std::vector<std::string>{"outlook.exe:imap.mail.example"}));
  // The omega has the same case in the query and the domain; just the ASCII letters after it
  // differ.
  EXPECT_EQ(ids({"ΩMEGA", std::nullopt, false}), (std::vector<std::string>{"browser.exe:Ωmega.example"}));
  // Unlike the query, the process filter is compared exactly, so a capital B finds nothing.
  EXPECT_EQ(ids({std::nullopt, "Browser.exe", false}), std::vector<std::string>{});
  EXPECT_EQ(ids({std::nullopt, "browser.exe", false}).size(), 2u);
  // Every domain here contains "example", so the active flag alone narrows this to one row.
  EXPECT_EQ(ids({"example", std::nullopt, true}), (std::vector<std::string>{"browser.exe:news.example"}));
  // A query that is blank after trimming counts as no query.
  EXPECT_EQ(ids({"   ", std::nullopt, false}).size(), 5u);
}

TEST_F(DnsStore, OnlyFourTimesTheLimitNewestRowsAreExamined) {
  std::vector<ConnectionRecord> pass;
  // 50 rows; only the oldest 10 mention "old".
  for (int i = 0; i < 50; ++i) {
    // A process name per row keeps the 50 pairs apart. The times run from 1000 to 1049, and the
    // "old" rows have 1000 to 1009.
    pass.push_back(sighting("p" + std::to_string(i) + ".exe", i < 10 ? "old.example" : "new.example",
                            "203.0.113.1", 1000 + i));
  }
  record(pass);
  EXPECT_EQ(list({}, 10).size(), 10u);
  EXPECT_EQ(list({}, 10).front().last_seen, 1049);
  // A limit of 10 examines 40 rows, with times 1049 down to 1010. The newest "old" row has 1009
  // and falls just outside. A limit of 13 would examine 52, more than there are.
  EXPECT_TRUE(list({"old", std::nullopt, false}, 10).empty());
  EXPECT_EQ(list({"old", std::nullopt, false}, 3).size(), 0u);
  EXPECT_EQ(list({"old", std::nullopt, false}, 13).size(), 10u);  // window of 50 reaches them
}

TEST_F(DnsStore, CountriesWithTheirCodes) {
  // Ten pairs. The one stored as "Local" and the one without a country are left out, and two share
  // "germany", which leaves seven entries.
  record({sighting("a", "one.example", "1.0.0.1", 1, "Germany"), sighting("b", "one.example", "1.0.0.1", 2, "germany"),
          sighting("c", "two.example", "1.0.0.2", 3, "germany"), sighting("d", "x.example", "1.0.0.3", 4, "Local"),
          sighting("e", "y.example", "1.0.0.4", 5, "local"), sighting("f", "z.example", "1.0.0.5", 6, "UNITED STATES"),
          sighting("g", "w.example", "1.0.0.6", 7, "Atlantis"), sighting("h", "v.example", "1.0.0.7", 8),
          sighting("i", "u.example", "1.0.0.8", 9, "United Kingdom"), sighting("j", "t.example", "1.0.0.9", 10, "LOCAL")});
  auto stats = load_dns_countries(*store_, 30);
  ASSERT_TRUE(stats) << format_storage_error(stats.error());
  // Looked up by name because several entries tie at one pair, and their order among themselves is
  // not checked here.
  std::map<std::string, CountryStat> by_country;
  for (const auto& s : *stats) by_country[s.country] = s;
  EXPECT_EQ(stats->size(), 7u);
  // Only this exact spelling is left out; "local" and "LOCAL" stay as entries of their own with
  // the code LO.
  EXPECT_FALSE(by_country.contains("Local"));
  // Spellings are grouped as stored, while the code lookup ignores case. "germany" has two pairs
  // over two domains, and "Germany" keeps its single pair apart.
  EXPECT_EQ(by_country["germany"], (CountryStat{"germany", "DE", 2, 2}));
  EXPECT_EQ(by_country["Germany"], (CountryStat{"Germany", "DE", 1, 1}));
  EXPECT_EQ(by_country["local"].country_code, "LO");
  EXPECT_EQ(by_country["LOCAL"].country_code, "LO");
  EXPECT_EQ(by_country["UNITED STATES"].country_code, "US");
  EXPECT_EQ(by_country["United Kingdom"].country_code, "GB");
  // A name without a known code gets a dash, not an empty text.
  EXPECT_EQ(by_country["Atlantis"].country_code, "\u2014");
  EXPECT_EQ(stats->front().country, "germany");  // most pairs first
  EXPECT_EQ(load_dns_countries(*store_, 2)->size(), 2u);
}

// The demonstration rows store codes ("US", "NL", "AU") and "LAN" for the
// local network: the map gets names with their codes, the two spellings of
// one country are one entry, and the local network is no country.
TEST_F(DnsStore, DemoRowsCountAsTheirCountriesAndTheLocalNetworkAsNone) {
  record(demo_connections(1'000'000));
  // This second pass makes the demo rows inactive, yet they are still counted below: four US rows
  // from the demo and this one give five.
  record({sighting("z", "tracker.example", "1.0.0.1", 2'000'000, "United States")});
  auto stats = load_dns_countries(*store_, 30);
  ASSERT_TRUE(stats) << format_storage_error(stats.error());
  // Outbound demo rows: c1, c2, c3, c5 in the US, c4, c7, c9 in NL (c7 and
  // c9 share one remote name), c8 in AU; c6 on the LAN.
  EXPECT_EQ(*stats, (std::vector<CountryStat>{{"United States", "US", 5, 5},
                                              {"Netherlands", "NL", 2, 2},
                                              {"Australia", "AU", 1, 1}}));
}

TEST_F(DnsStore, GroupsPerProcessByTotalHits) {
  // small.exe: 5 hits, big.exe: 9 hits, tie-a/tie-b: 3 each.
  auto add = [&](const std::string& process, const std::string& domain, int times, std::int64_t at,
                 std::optional<std::string> path = std::nullopt) {
    for (int i = 0; i < times; ++i) {
      auto s = sighting(process, domain, "198.51.100.1", at + i);
      s.executable_path = path;
      record({s});
    }
  };
  add("big.exe", "a.example", 4, 100, "C:\\old\\big.exe");
  add("tie-b", "t.example", 3, 150);
  add("small.exe", "s.example", 5, 200);
  add("big.exe", "b.example", 5, 300, "C:\\new\\big.exe");
  add("tie-a", "t.example", 3, 400);
  auto groups = group_dns_by_process(*store_, std::nullopt, 200);
  ASSERT_TRUE(groups) << format_storage_error(groups.error());
  std::vector<std::string> order;
  for (const auto& g : *groups) order.push_back(g.process_name + "=" + std::to_string(g.total_hits));
  // big.exe sums its two domains, 4 + 5 = 9, and passes small.exe although neither domain alone
  // has more than 5. In the tie, tie-a comes first.
  EXPECT_EQ(order, (std::vector<std::string>{"big.exe=9", "small.exe=5", "tie-a=3", "tie-b=3"}));
  // The two rows of big.exe hold different paths. The group shows that of b.example, last seen at
  // 304 against 103 for a.example.
  EXPECT_EQ((*groups)[0].executable_path, "C:\\new\\big.exe");
  ASSERT_EQ((*groups)[0].domains.size(), 2u);
  EXPECT_EQ((*groups)[0].domains[0].domain, "b.example");
  // The query narrows the rows before grouping.
  auto tied = group_dns_by_process(*store_, std::string("t.example"), 200);
  ASSERT_TRUE(tied);
  ASSERT_EQ(tied->size(), 2u);
  EXPECT_EQ((*tied)[0].process_name, "tie-a");
}

TEST_F(DnsStore, GroupHitTotalsSaturateInsteadOfWrapping) {
  record({sighting("busy.exe", "a.example", "1.1.1.1", 1), sighting("busy.exe", "b.example", "1.1.1.2", 2),
          sighting("quiet.exe", "c.example", "1.1.1.3", 3)});
  // Each count fits in 32 bits, but their sum of 8000000000 does not. Wrapped, it would read
  // 3705032704.
  exec("UPDATE dns_activity SET hit_count = 4000000000 WHERE process_name = 'busy.exe'");
  auto groups = group_dns_by_process(*store_, std::nullopt, 200);
  ASSERT_TRUE(groups) << format_storage_error(groups.error());
  ASSERT_EQ(groups->size(), 2u);
  EXPECT_EQ((*groups)[0].process_name, "busy.exe");
  EXPECT_EQ((*groups)[0].total_hits, std::numeric_limits<std::uint32_t>::max());
}

TEST_F(DnsStore, ARowOfTheWrongTypeFailsTheList) {
  record({sighting("a.exe", "a.example", "1.1.1.1", 1)});
  // SQLite keeps a text it cannot turn into a number, so the column now holds a value that the
  // read cannot take as an integer.
  exec("UPDATE dns_activity SET first_seen = 'soon'");
  auto r = load_dns_activity(*store_, {}, 10);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, StorageError::Kind::Sqlite);
}

// A pass holds back the time and count of an active row only when its
// sightings would leave the rest of the row as it is; any other row is
// written at once. A stored value that is not a text (as another program may
// leave it) equals no text the pass brings.
TEST_F(DnsStore, OnlyRowsThePassWouldNotChangeAreHeldBack) {
  // One way for a second sighting to meet the stored row. held says whether the new time and count
  // must still be missing from the file straight after the second pass.
  struct Case {
    const char* what;
    const char* arrange;  // SQL run on the first pass's row, or ""
    bool between;         // a pass without the pair runs before the second
    std::optional<std::string> remote, country, path;  // of the second sighting
    bool held;
    std::string after;  // the row once everything is written
  };
  // The row as the first pass wrote it, used where the second sighting must leave these three
  // columns alone or restore them.
  const std::string kept = "remote_ip = '1.1.1.1' AND country = 'Germany' AND executable_path = '/bin/a'";
  const Case cases[] = {
      {"unchanged", "", false, "1.1.1.1", "Germany", "/bin/a", true, kept},
      {"without country and path", "", false, "1.1.1.1", std::nullopt, std::nullopt, true, kept},
      {"another address", "", false, "1.1.1.9", "Germany", "/bin/a", false,
       "remote_ip = '1.1.1.9' AND country = 'Germany' AND executable_path = '/bin/a'"},
      {"another country", "", false, "1.1.1.1", "France", "/bin/a", false,
       "remote_ip = '1.1.1.1' AND country = 'France' AND executable_path = '/bin/a'"},
      {"another path", "", false, "1.1.1.1", "Germany", "/bin/b", false,
       "remote_ip = '1.1.1.1' AND country = 'Germany' AND executable_path = '/bin/b'"},
      {"no longer active", "", true, "1.1.1.1", "Germany", "/bin/a", false, kept},
      {"stored path absent", "UPDATE dns_activity SET executable_path = NULL", false, "1.1.1.1", "Germany",
       "/bin/a", false, kept},
      {"stored country a blob", "UPDATE dns_activity SET country = CAST('Germany' AS BLOB)", false, "1.1.1.1",
       "Germany", "/bin/a", false, kept + " AND typeof(country) = 'text'"},
      {"stored country a blob, none seen", "UPDATE dns_activity SET country = CAST('Germany' AS BLOB)", false,
       "1.1.1.1", std::nullopt, "/bin/a", true,
       "remote_ip = '1.1.1.1' AND typeof(country) = 'blob' AND executable_path = '/bin/a'"},
      {"stored address a blob", "UPDATE dns_activity SET remote_ip = CAST('1.1.1.1' AS BLOB)", false, "1.1.1.1",
       "Germany", "/bin/a", false, kept + " AND typeof(remote_ip) = 'text'"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A database per case keeps rows and held values of one case out of the next. record() follows
    // because it uses store_.
    auto opened = open_database(dir_ / ("case" + std::to_string(n++) + ".db"));
    ASSERT_TRUE(opened);
    store_ = *opened;
    auto first = sighting("a.exe", "a.example", "1.1.1.1", 1, "Germany");
    first.executable_path = "/bin/a";
    record({first});
    // Tests the first character, so an empty SQL text is skipped.
    if (*c.arrange) exec(c.arrange);
    // The empty pass clears the active flag, so the second sighting meets an inactive row and has
    // to be written at once.
    if (c.between) record({});
    // Nothing may be held before the second pass, or the count below could not tell which pass
    // held it back.
    ASSERT_TRUE(flush_deferred_writes(*store_));

    auto second = sighting("a.exe", "a.example", *c.remote, 2, c.country);
    second.executable_path = c.path;
    record({second});
    // What the file holds before anything held back is written.
    EXPECT_EQ(count("SELECT COUNT(*) FROM dns_activity WHERE last_seen = 1 AND hit_count = 1"), c.held ? 1 : 0);
    // Held or not, both ways must end in the same time, count and flag; holding may delay a write
    // but not change its outcome.
    ASSERT_TRUE(flush_deferred_writes(*store_));
    EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM dns_activity WHERE last_seen = 2 AND hit_count = 2 "
                                "AND is_active = 1 AND ") +
                    c.after),
              1);
  }
}

TEST(DnsRecords, JsonForms) {
  // Path and country are absent to show that they become null in the JSON and are not dropped.
  const DnsActivity a{"p:d", "p", std::nullopt, "d", "1.2.3.4", 1, 2, 3, std::nullopt, true};
  EXPECT_EQ(to_json(a),
            R"({"id":"p:d","processName":"p","executablePath":null,"domain":"d","remoteIp":"1.2.3.4",)"
            R"("firstSeen":1,"lastSeen":2,"hitCount":3,"country":null,"isActive":true})");
  EXPECT_EQ(to_json(CountryStat{"Germany", "DE", 4, 2}),
            R"({"country":"Germany","countryCode":"DE","connectionCount":4,"domainCount":2})");
  // The backslash of the path has to be escaped in the JSON, and each domain is written in the
  // same form as a row on its own.
  EXPECT_EQ(to_json(ProcessDomains{"p", "C:\\p.exe", {a}, 3}),
            R"({"processName":"p","executablePath":"C:\\p.exe","domains":[)" + to_json(a) + R"(],"totalHits":3})");
  EXPECT_EQ(to_json(ProcessDomains{"p", std::nullopt, {}, 0}),
            R"({"processName":"p","executablePath":null,"domains":[],"totalHits":0})");
}

}  // namespace
}  // namespace pelvorn::storage
