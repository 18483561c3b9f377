/*
 * Drives the enricher by hand against a temporary database, a fake resolver and a fake signature
 * verifier. A pass fills in domain, country and threat score for each record and queues public
 * addresses without a known name; a worker step then resolves one address, and the next pass moves
 * the result into the host name cache. No worker threads run, so the tests decide when each step
 * happens. The two random tests at the end compare passes that reuse earlier scores with a new
 * enricher working from nothing.
 */
#include "enrichment/enricher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>

#include "fakes/fake_resolver.hpp"
#include "fakes/fake_signature_verifier.hpp"
#include "storage/dns.hpp"
#include "storage/raw_access.hpp"
#include "support/path_text.hpp"
#include "support/temp_dir.hpp"
#include "threat/scoring.hpp"

namespace pelvorn::enrichment {
namespace {

using Opt = std::optional<std::string>;

// The id depends on the remote alone and keeps its TCP prefix even for UDP records. Two records
// for one remote therefore share an id unless the test appends something to it.
ConnectionRecord outbound(std::string remote, Opt path = std::nullopt, Protocol protocol = Protocol::TCP) {
  ConnectionRecord r;
  r.id = "TCP:192.168.1.10:50000->" + remote;
  r.timestamp = 1'700'000'000'000;
  r.pid = 7;
  r.process_name = "editor.exe";
  r.executable_path = std::move(path);
  r.local_ip = "192.168.1.10";
  r.local_port = 50000;
  r.remote_ip = std::move(remote);
  r.remote_port = 443;
  r.protocol = protocol;
  return r;
}

// Member order matters: signatures_ refers to verifier_, and enricher_ refers to resolver_,
// signatures_ and, through its callback, started_ and starts_fail_. Being declared last, enricher_
// is destroyed first; dir_ comes first so that the directory outlasts the store handle.
class EnricherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = storage::open_database(dir_ / "pelvorn.db");
    ASSERT_TRUE(opened) << storage::format_storage_error(opened.error());
    store_ = *opened;
  }

  // Runs a pass and expects it to succeed.
  void pass(std::vector<ConnectionRecord>& records) {
    const auto r = enricher_.enrich_connections(*store_, records);
    // A fatal failure leaves only this helper and the calling test runs on, so loops that must
    // stop ask HasFatalFailure() themselves.
    ASSERT_TRUE(r) << r.error();
  }

  // Runs a pass over a copy of records and expects it to give what a new
  // enricher gives them; returns how many scores the pass kept.
  std::size_t pass_as_a_fresh_enricher_would(const std::vector<ConnectionRecord>& records) {
    // The caller's records stay free of domain, country and score, so a later pass over them looks
    // everything up again.
    std::vector<ConnectionRecord> remembered = records;
    pass(remembered);
    const std::size_t kept = enricher_.kept_scores();
    // Shares the resolver and signature service, so both enrichers see the same names and
    // verdicts; only the remembered scores differ. Its callback reports a successful start without
    // running anything.
    Enricher fresh{resolver_, signatures_, [](std::string_view, std::function<void()>) { return true; }};
    std::vector<ConnectionRecord> scratch = records;
    // ASSERT macros return without a value, which this function cannot do because it returns a
    // count; the lambda gives them a void function to leave.
    [&] {
      ASSERT_TRUE(fresh.enrich_connections(*store_, scratch));
      ASSERT_EQ(remembered, scratch);
    }();
    return kept;
  }

  testing::TempDir dir_;
  storage::StorageHandle store_;
  testing::FakeResolver resolver_;
  testing::FakeSignatureVerifier verifier_;
  // The service's clock stands still, so no time passes for it during a test.
  signature::SignatureService signatures_{verifier_, [] { return std::int64_t{1'700'000'000'000}; }};
  std::vector<std::string> started_;
  bool starts_fail_ = false;
  // Notes the thread's name and drops its function, so a reported success still starts nothing.
  // Tests call resolve_once() and work_once() in the workers' place.
  Enricher enricher_{resolver_, signatures_, [this](std::string_view name, std::function<void()>) {
                       started_.emplace_back(name);
                       return !starts_fail_;
                     }};
};

TEST_F(EnricherTest, LocalRemotesAreLocalAndNeverQueued) {
  std::vector<ConnectionRecord> records;
  for (const char* remote : {"*", "10.1.2.3", "127.0.0.1", "169.254.9.9", "172.31.0.1", "192.168.1.1", "::1", "fd00::1"}) {
    records.push_back(outbound(remote, std::nullopt, Protocol::UDP));
    records.back().country = "Germany";  // replaced
  }
  pass(records);
  for (const auto& r : records) {
    EXPECT_EQ(r.country, "Local") << r.remote_ip;
    EXPECT_FALSE(r.domain) << r.remote_ip;
    EXPECT_TRUE(r.threat_score) << r.remote_ip;
  }
  EXPECT_TRUE(enricher_.queued_addresses().empty());

  std::vector<ConnectionRecord> public_ones = {outbound("172.32.0.1"), outbound("0.0.0.0"), outbound("fe80::1")};
  pass(public_ones);
  for (const auto& r : public_ones) EXPECT_FALSE(r.country) << r.remote_ip;
  EXPECT_EQ(enricher_.queued_addresses(), (std::vector<std::string>{"172.32.0.1", "0.0.0.0", "fe80::1"}));
}

// A name needs two passes to reach a record: the first queues the address, the worker step leaves
// the name among the pending results, and the second pass stores it and reads it back.
TEST_F(EnricherTest, ResolvedNameReachesCacheAndRecordOnNextPass) {
  resolver_.answer("203.0.113.7", "  Mirror.Example.DE ");
  std::vector<ConnectionRecord> first = {outbound("203.0.113.7")};
  pass(first);
  EXPECT_FALSE(first[0].domain);
  EXPECT_FALSE(first[0].country);
  EXPECT_EQ(enricher_.queued_addresses(), std::vector<std::string>{"203.0.113.7"});

  EXPECT_EQ(enricher_.resolve_once(), Enricher::WorkerStep::Resolved);
  EXPECT_EQ(enricher_.resolve_once(), Enricher::WorkerStep::Idle);
  // The worker step does not write to the store; the name waits in memory until a pass picks it
  // up.
  EXPECT_EQ(storage::get_cached_hostname(*store_, "203.0.113.7").value(), std::nullopt);  // not before the pass

  std::vector<ConnectionRecord> second = {outbound("203.0.113.7")};
  pass(second);
  EXPECT_EQ(second[0].domain, "mirror.example.de");
  EXPECT_EQ(second[0].country, "Germany");
  EXPECT_EQ(storage::get_cached_hostname(*store_, "203.0.113.7").value(), "mirror.example.de");
  EXPECT_TRUE(enricher_.queued_addresses().empty());
  EXPECT_TRUE(enricher_.pending_results().empty());

  // Each pass wrote its DNS activity: first under the address, then under
  // the name, which alone is active now.
  storage::DnsActivityFilter active;
  active.active_only = true;
  const auto rows = storage::load_dns_activity(*store_, active, 10);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].id, "editor.exe:mirror.example.de");
  EXPECT_EQ((*rows)[0].country, "Germany");
  // Without the filter the row written under the bare address shows up too: it has become inactive
  // but was not removed.
  EXPECT_EQ(storage::load_dns_activity(*store_, {}, 10)->size(), 2u);
}

TEST_F(EnricherTest, QueueKeepsFortyEightDistinctAddresses) {
  std::vector<ConnectionRecord> records;
  // Address 49 pushes out the oldest, so .2 comes first. The fiftieth record repeats .49, which
  // neither takes a place nor pushes out another.
  for (int i = 1; i <= 49; ++i) records.push_back(outbound("198.51.100." + std::to_string(i)));
  records.push_back(outbound("198.51.100.49"));  // already queued
  pass(records);
  const auto queued = enricher_.queued_addresses();
  ASSERT_EQ(queued.size(), 48u);
  EXPECT_EQ(queued.front(), "198.51.100.2");
  EXPECT_EQ(queued.back(), "198.51.100.49");
}

TEST_F(EnricherTest, ResultsWaitingBetweenPassesAreBounded) {
  // 130 names found with no pass in between: one more than 128 may wait, the
  // oldest goes.
  for (int i = 0; i < 130; ++i) {
    const std::string ip = "198.51." + std::to_string(i / 100) + "." + std::to_string(i % 100);
    resolver_.answer(ip, "host" + std::to_string(i) + ".example.net");
    // Queued directly, because a pass would empty the waiting results this test wants to pile up.
    enricher_.queue_address(ip);
    ASSERT_EQ(enricher_.resolve_once(), Enricher::WorkerStep::Resolved);
  }
  const auto results = enricher_.pending_results();
  ASSERT_EQ(results.size(), 129u);
  EXPECT_EQ(results.front().second, "host1.example.net");
  EXPECT_EQ(results.back().second, "host129.example.net");

  // Even a pass without records moves the waiting results into the cache. The name for i = 0 was
  // dropped before that, so its address has no entry.
  std::vector<ConnectionRecord> none;
  pass(none);
  EXPECT_TRUE(enricher_.pending_results().empty());
  EXPECT_EQ(storage::get_cached_hostname(*store_, "198.51.1.29").value(), "host129.example.net");
  EXPECT_EQ(storage::get_cached_hostname(*store_, "198.51.0.0").value(), std::nullopt);
}

TEST_F(EnricherTest, ReverseLookupCleansUpOrRejectsNames) {
  resolver_.answer("198.51.100.1", " Host.Example.COM\t");
  // The word "unknown" is refused in any case. So is a name that is itself an address, whether the
  // one asked for or, as with ::1, a different one.
  resolver_.answer("198.51.100.2", "UnKnown");
  resolver_.answer("198.51.100.3", "198.51.100.3");
  resolver_.answer("198.51.100.4", "::1");
  resolver_.answer("198.51.100.5", "   ");
  resolver_.answer("198.51.100.6", "b\xC3\x9cRO.example");
  const std::pair<const char*, Opt> cases[] = {
      {"198.51.100.1", "host.example.com"},
      {"198.51.100.2", std::nullopt},
      {"198.51.100.3", std::nullopt},
      {"198.51.100.4", std::nullopt},
      {"198.51.100.5", std::nullopt},
      {"198.51.100.6", "b\xC3\x9cro.example"},  // only ASCII letters are lowered
      {"198.51.100.9", std::nullopt},              // no name
      {"2001:db8::1", std::nullopt},               // IPv6 is never resolved
      {"*", std::nullopt},
  };
  for (const auto& [address, name] : cases) EXPECT_EQ(enricher_.reverse_lookup(address), name) << address;
  // rfind with position 0 is a prefix test: neither the IPv6 address nor "*" may have reached the
  // resolver.
  for (const auto& asked : resolver_.asked()) EXPECT_EQ(asked.rfind("198.51.100.", 0), 0u) << asked;
}

// The worker step must take the address off the queue although it asks nobody; left there, it
// would come up again at every step.
TEST_F(EnricherTest, Ipv6RemoteIsQueuedButNeverResolved) {
  std::vector<ConnectionRecord> records = {outbound("2001:db8::5")};
  pass(records);
  EXPECT_EQ(enricher_.queued_addresses(), std::vector<std::string>{"2001:db8::5"});
  EXPECT_EQ(enricher_.resolve_once(), Enricher::WorkerStep::NoName);
  EXPECT_TRUE(resolver_.asked().empty());
  EXPECT_TRUE(enricher_.queued_addresses().empty());
}

// The first worker failing to start does not keep the second from being tried. The next pass tries
// both again, and the third adds no names because both are then running.
TEST_F(EnricherTest, WorkersStartOnceAndRetryAfterAFailedStart) {
  starts_fail_ = true;
  std::vector<ConnectionRecord> none;
  pass(none);
  EXPECT_EQ(started_, (std::vector<std::string>{"pelvorn-rdns", "pelvorn-sig"}));
  starts_fail_ = false;
  pass(none);
  pass(none);
  EXPECT_EQ(started_, (std::vector<std::string>{"pelvorn-rdns", "pelvorn-sig", "pelvorn-rdns", "pelvorn-sig"}));
}

TEST_F(EnricherTest, SignatureAndScorePerRecord) {
  const auto exe = dir_ / "tool.exe";
  std::ofstream(exe) << "MZ";
  const std::string path = testing::utf8_path(exe);
  verifier_.answer(path, {platform::TrustVerdict::Unsigned, std::nullopt});
  // With the name already cached, the first pass can fill in the domain without the resolver.
  ASSERT_TRUE(storage::put_cached_hostname(*store_, "203.0.113.9", "files.example.com"));

  std::vector<ConnectionRecord> records = {outbound("203.0.113.9", path), outbound("203.0.113.9")};
  records[1].domain = "kept.example.org";  // a known domain is not looked up
  records[1].country = "Atlantis";         // nor is a known country replaced
  pass(records);
  EXPECT_EQ(records[0].domain, "files.example.com");
  EXPECT_EQ(records[0].country, "United States");
  EXPECT_EQ(records[1].domain, "kept.example.org");
  EXPECT_EQ(records[1].country, "Atlantis");
  EXPECT_EQ(signatures_.queued_paths(), std::vector<std::string>{path});

  // First pass: the signature is pending, so it adds nothing; the record
  // without a path is scored without one.
  const SignatureInfo pending{path, SignatureStatus::Pending, std::nullopt, std::nullopt, 0, false};
  // The expected score comes from the scoring function itself, so this checks which signature the
  // pass handed over, not how points are given.
  EXPECT_EQ(records[0].threat_score, threat::assess_connection(records[0], pending).score);
  EXPECT_EQ(records[1].threat_score, threat::assess_connection(records[1], std::nullopt).score);

  // Once the worker has verified the file, the next pass scores it unsigned.
  signatures_.register_store(store_);
  ASSERT_EQ(signatures_.work_once(), signature::SignatureService::WorkerStep::Verified);
  std::vector<ConnectionRecord> again = {outbound("203.0.113.9", path)};
  pass(again);
  const auto unsigned_score = threat::assess_connection(
      again[0], SignatureInfo{path, SignatureStatus::Unsigned, std::nullopt, std::nullopt, 0, true});
  EXPECT_EQ(again[0].threat_score, unsigned_score.score);
  // The equality above would also hold if an unsigned file cost nothing; this makes sure the
  // verdict really raises the score.
  EXPECT_GT(*again[0].threat_score, *records[0].threat_score);
}

TEST_F(EnricherTest, HostNameReadFailureStopsThePass) {
  resolver_.answer("203.0.113.1", "a.example.com");
  enricher_.queue_address("203.0.113.1");
  ASSERT_EQ(enricher_.resolve_once(), Enricher::WorkerStep::Resolved);
  std::vector<ConnectionRecord> seed = {outbound("10.0.0.1")};
  // Must come before the table is dropped: the failing pass then has no waiting result to write
  // there, and the error comes from reading a host name.
  pass(seed);  // drains the result into the cache
  ASSERT_TRUE(pelvorn::storage::with_raw_connection(
      *store_, [](storage::Connection& c) { return c.execute("DROP TABLE reverse_dns_cache"); }));

  // The local addresses around the public one need no host name, so only the middle record touches
  // the dropped table.
  std::vector<ConnectionRecord> records = {outbound("10.0.0.2"), outbound("203.0.113.1"), outbound("10.0.0.3")};
  const auto r = enricher_.enrich_connections(*store_, records);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("sqlite error: ", 0), 0u) << r.error();
  EXPECT_EQ(records[0].country, "Local");  // handled before the failure
  EXPECT_TRUE(records[0].threat_score);
  EXPECT_FALSE(records[1].threat_score);
  EXPECT_FALSE(records[2].country);  // never reached
  const auto rows = storage::load_dns_activity(*store_, {}, 10);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);  // only the seed pass
  EXPECT_EQ((*rows)[0].remote_ip, "10.0.0.1");
}

// Passes whose records, host names and signatures change at random between
// them: the scores a pass keeps from the one before are those a new
// enricher, which has seen no pass, gives the same records.
TEST_F(EnricherTest, KeptScoresEqualScoresFromScratch) {
  // A fixed seed repeats the same run, so the turn named in a failure can be reached again.
  std::mt19937 rng(1217);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::vector<std::string> paths;
  for (const char* name : {"a.exe", "b.exe", "c"}) {
    const auto file = dir_ / name;
    std::ofstream(file) << "MZ";
    paths.push_back(testing::utf8_path(file));
  }
  const platform::TrustVerdict verdicts[] = {platform::TrustVerdict::Unsigned, platform::TrustVerdict::Invalid,
                                             platform::TrustVerdict::Valid};
  const char* remotes[] = {"203.0.113.9", "198.51.100.4", "10.0.0.8", "2001:db8::1"};
  std::vector<ConnectionRecord> records;
  for (int i = 0; i < 12; ++i) {
    // Every third record, starting with the first, has no path. The others use the second and
    // third file; the first file comes in only through later changes.
    records.push_back(outbound(remotes[i % 4], i % 3 ? Opt(paths[i % 3]) : std::nullopt));
    // The four remotes repeat, so without the number three records would share each id.
    records.back().id += "#" + std::to_string(i);
  }
  signatures_.register_store(store_);
  std::size_t kept = 0;
  for (int turn = 0; turn < 150; ++turn) {
    // Zero to three changes a turn: some passes see nothing new but the timestamp, where scores
    // should be kept.
    for (int change = pick(4); change > 0; --change) {
      ConnectionRecord& r = records[pick(static_cast<int>(records.size()))];
      switch (pick(8)) {
        // The id stays as it was although the remote is now another, so a score kept by id alone
        // would be wrong here.
        case 0: r.remote_ip = remotes[pick(4)]; break;
        case 1: r.executable_path = pick(3) ? Opt(paths[pick(3)]) : std::nullopt; break;
        case 2: r.process_name = pick(2) ? "editor.exe" : "unknown"; break;
        case 3: r.remote_port = pick(2) ? 443 : 4444; break;
        case 4: r.direction = pick(2) ? Direction::inbound : Direction::outbound; break;
        case 5: r.protocol = pick(2) ? Protocol::UDP : Protocol::TCP; break;
        case 6:  // a name for an address reaches the cache, or another one
          // Changes the score's inputs without touching a record: the name lives in the store, and
          // a kept score must still give way to it.
          ASSERT_TRUE(storage::put_cached_hostname(*store_, remotes[pick(2)],
                                                   pick(2) ? "cdn.example.com" : "x7q9zk2v.example.net"));
          break;
        default:  // a file gets its verdict, or another after a change
        {
          const int f = pick(3);
          verifier_.answer(paths[f], {verdicts[pick(3)], std::nullopt});
          // Only about half of the new verdicts come with a rewritten file, of 1 to 9 bytes; in
          // the other turns the verifier's answer changes while the file stays the same.
          if (pick(2)) std::ofstream(paths[f]) << std::string(1 + pick(9), 'Z');
          // Nothing else verifies files in this test, so paths queued by earlier passes stay
          // pending until a turn comes through here.
          while (signatures_.work_once() != signature::SignatureService::WorkerStep::Idle) {
          }
        }
      }
    }
    // Every record gets a new time each turn. If that alone cost a kept score, the total checked
    // at the end could not be reached.
    for (auto& r : records) r.timestamp = 1'700'000'000'000 + turn;
    SCOPED_TRACE("pass " + std::to_string(turn));
    kept += pass_as_a_fresh_enricher_would(records);
    if (HasFatalFailure()) return;
  }
  // 150 passes over 12 records give 1800 scores, so more than a third must be kept. Without this
  // the test would also pass for an enricher that remembers nothing.
  EXPECT_GT(kept, 600u);
}

// A pass finds the scores it keeps by id, first where the pass before
// listed the id: passes whose lists are reordered, shortened, lengthened
// and hold an id twice (with other values the second time) get the scores
// a new enricher gives them.
TEST_F(EnricherTest, KeptScoresFollowTheirIdsWhereverTheListPutsThem) {
  std::mt19937 rng(2024);
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  const std::uint16_t ports[] = {443, 4444, 23, 3389};
  int made = 0;
  // The counter never goes back, so a record added after a removal gets an id no earlier record
  // had.
  const auto make = [&] {
    ConnectionRecord r = outbound(made % 2 ? "203.0.113.9" : "198.51.100.4");
    r.id += "#" + std::to_string(made);
    r.remote_port = ports[made % 4];
    ++made;
    return r;
  };
  std::vector<ConnectionRecord> records;
  for (int i = 0; i < 16; ++i) records.push_back(make());
  std::size_t kept = 0;
  for (int turn = 0; turn < 200; ++turn) {
    switch (pick(6)) {
      case 0: std::shuffle(records.begin(), records.end(), rng); break;
      case 1:
        // Stopping at two records keeps the list from running empty, where pick(0) would divide by
        // zero in the cases below.
        if (records.size() > 2) records.erase(records.begin() + static_cast<std::ptrdiff_t>(pick(records.size())));
        break;
      case 2: records.insert(records.begin() + static_cast<std::ptrdiff_t>(pick(records.size() + 1)), make()); break;
      case 3: {  // an id listed twice, the copy with another port, anywhere
        // Copied by value, since the insert below may move the elements and leave a reference
        // dangling. The port drawn may be the same one, so some twins are exact copies.
        ConnectionRecord twin = records[pick(records.size())];
        twin.remote_port = ports[pick(4)];
        records.insert(records.begin() + static_cast<std::ptrdiff_t>(pick(records.size() + 1)), std::move(twin));
        break;
      }
      case 4: records[pick(records.size())].remote_port = ports[pick(4)]; break;
      default: break;  // unchanged
    }
    for (auto& r : records) r.timestamp = 1'700'000'000'000 + turn;
    SCOPED_TRACE("pass " + std::to_string(turn));
    kept += pass_as_a_fresh_enricher_would(records);
    if (HasFatalFailure()) return;
  }
  // Over 200 passes this asks for more than five kept scores a pass on average, despite the
  // shuffling and the doubled ids.
  EXPECT_GT(kept, 1000u);
}

}  // namespace
}  // namespace pelvorn::enrichment
