// One enrichment pass plus the threat assessment of its records, over
// 10,000 connections whose host names and signatures are already cached
// (the steady state of a long-running monitor), and the parts that make up
// its time.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "asks/ask_evaluation.hpp"
#include "enrichment/enricher.hpp"
#include "fakes/fake_resolver.hpp"
#include "fakes/fake_signature_verifier.hpp"
#include "storage/dns.hpp"
#include "storage/firewall.hpp"
#include "support/path_text.hpp"
#include "support/temp_dir.hpp"
#include "threat/scoring.hpp"

namespace {

using namespace pelvorn;

// With these counts each remote address serves 4 records (10,000 / 2,500) and each program 50
// (10,000 / 200).
constexpr int kRecords = 10'000;
constexpr int kRemotes = 2'500;
constexpr int kPrograms = 200;

// Gives a distinct address for each index below kRemotes, since i / 250 and i % 250 together
// determine i: remote(2499) is 203.0.9.249.
std::string remote(int i) { return "203.0." + std::to_string(i / 250) + "." + std::to_string(i % 250); }

// Members are built from top to bottom and destroyed in reverse. The service needs verifier, the
// enricher needs resolver and signatures, and dir comes first so that it outlives the store whose
// database lies in it. Keep this order when adding a member.
struct Fixture {
  testing::TempDir dir;
  storage::StorageHandle store;
  testing::FakeResolver resolver;
  testing::FakeSignatureVerifier verifier;
  signature::SignatureService signatures{verifier};
  // The callback returns true but drops the function it is given without running it, so work
  // handed over this way adds nothing to the measured time.
  enrichment::Enricher enricher{resolver, signatures, [](std::string_view, std::function<void()>) { return true; }};
  std::vector<ConnectionRecord> fresh;  // as the collector delivers them

  Fixture() {
    auto s = storage::open_database(dir / "pelvorn.db");
    if (!s) fail(s.error());
    store = *s;
    signatures.register_store(store);
    for (int i = 0; i < kRemotes; ++i) {
      if (auto r = storage::put_cached_hostname(*store, remote(i), "host" + std::to_string(i) + ".example.net"); !r) {
        fail(r.error());
      }
    }
    std::vector<std::string> programs;
    for (int i = 0; i < kPrograms; ++i) {
      const auto p = dir / ("app" + std::to_string(i) + ".exe");
      // The temporary stream closes at the end of this statement, so the file is complete before
      // the signature check below looks at it.
      std::ofstream(p) << "MZ" << i;
      programs.push_back(testing::utf8_path(p));
      // The answer must be set before the check that follows, which caches its result. Programs 0,
      // 3, ... 198 (67 of 200) get this one.
      if (i % 3 == 0) verifier.answer(programs.back(), {platform::TrustVerdict::Valid, "Example Corp"});
      signatures.check_and_cache_signature(programs.back(), *store);
    }
    for (int i = 0; i < kRecords; ++i) {
      ConnectionRecord r;
      r.id = "TCP|192.168.1.42:" + std::to_string(10000 + i) + "|" + remote(i % kRemotes) + ":443";
      r.timestamp = 1'700'000'000'000;
      r.pid = static_cast<std::uint32_t>(1000 + i % kPrograms);
      r.process_name = "app" + std::to_string(i % kPrograms) + ".exe";
      // Because 200 is a multiple of 50, the records without a path are those of programs 0, 50,
      // 100 and 150: 200 records in all, leaving 9,800 with a path.
      if (i % 50 != 0) r.executable_path = programs[static_cast<std::size_t>(i % kPrograms)];
      r.local_ip = "192.168.1.42";
      r.local_port = static_cast<std::uint16_t>(10000 + i);
      r.remote_ip = remote(i % kRemotes);
      r.remote_port = i % 97 == 0 ? 4444 : 443;
      r.protocol = i % 10 == 0 ? Protocol::UDP : Protocol::TCP;
      fresh.push_back(std::move(r));
    }
    // One pass so that the DNS activity rows exist (the steady state).
    auto records = fresh;
    // Enrichment changes the records in place, so it works on a copy and fresh stays as delivered.
    if (auto r = enricher.enrich_connections(*store, records); !r) fail(r.error());
  }

  static void fail(const storage::StorageError& e) { fail(storage::format_storage_error(e)); }
  // Ends the process, which is why callers can use a result straight after the check without an
  // else branch.
  static void fail(const std::string& e) {
    std::fprintf(stderr, "%s\n", e.c_str());
    std::exit(1);
  }
};

// Built on the first call, before the caller's timed loop, and then shared. Benchmarks must leave
// fresh unchanged, and they find the store as earlier ones left it.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_EnrichAndAssess(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    // Each iteration needs records that are not yet enriched; copying 10,000 of them is kept out
    // of the time.
    auto records = f.fresh;
    state.ResumeTiming();
    if (auto r = f.enricher.enrich_connections(*f.store, records); !r) Fixture::fail(r.error());
    const auto sigs = f.signatures.signatures_for_connections(*f.store, records);
    benchmark::DoNotOptimize(threat::assess_connections(records, sigs));
  }
  // Lets the library report records per second rather than passes per second.
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_EnrichAndAssess)->Unit(benchmark::kMillisecond)->UseRealTime();

// Compared with BM_EnrichAndAssess, the difference in time is roughly the signature lookups plus
// the scoring.
void BM_EnrichOnly(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    auto records = f.fresh;
    state.ResumeTiming();
    if (auto r = f.enricher.enrich_connections(*f.store, records); !r) Fixture::fail(r.error());
  }
}
BENCHMARK(BM_EnrichOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// The parts: one host-name cache read per record, one signature lookup
// (metadata read and cache read) per record with a path, the DNS activity
// transaction, and the scoring itself.
void BM_HostNameReads(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    // Reads per record, not per distinct address, so each of the 2,500 addresses is looked up four
    // times in an iteration.
    for (const auto& r : f.fresh) benchmark::DoNotOptimize(storage::get_cached_hostname(*f.store, r.remote_ip));
  }
}
BENCHMARK(BM_HostNameReads)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SignatureLookups(benchmark::State& state) {
  Fixture& f = fixture();
  // Can use fresh directly, without a copy or a pause, because the paths are already set when the
  // fixture is built.
  for (auto _ : state) benchmark::DoNotOptimize(f.signatures.signatures_for_connections(*f.store, f.fresh));
}
BENCHMARK(BM_SignatureLookups)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RecordDnsActivity(benchmark::State& state) {
  Fixture& f = fixture();
  auto records = f.fresh;
  // Enriched once before the loop, so that only the write of the activity is timed.
  if (auto r = f.enricher.enrich_connections(*f.store, records); !r) Fixture::fail(r.error());
  for (auto _ : state) {
    if (auto r = storage::record_dns_activity(*f.store, records); !r) Fixture::fail(r.error());
  }
}
BENCHMARK(BM_RecordDnsActivity)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AssessOnly(benchmark::State& state) {
  Fixture& f = fixture();
  auto records = f.fresh;
  if (auto r = f.enricher.enrich_connections(*f.store, records); !r) Fixture::fail(r.error());
  // Both inputs of the scoring are prepared here, which keeps database work out of the loop.
  const auto sigs = f.signatures.signatures_for_connections(*f.store, records);
  for (auto _ : state) benchmark::DoNotOptimize(threat::assess_connections(records, sigs));
}
BENCHMARK(BM_AssessOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// The asks of a steady pass in mode askToConnect: every endpoint of the
// 10,000 records was asked about before, a third of the programs have a
// rule that allows them, so nothing new is recorded.
void BM_PendingAsksSteady(benchmark::State& state) {
  Fixture& f = fixture();
  // A database of its own keeps the settings, rules and asks made here out of the shared store.
  testing::TempDir dir;
  auto opened = storage::open_database(dir / "asks.db");
  if (!opened) Fixture::fail(opened.error());
  storage::Storage& store = **opened;
  if (auto r = storage::save_firewall_settings(store, {FirewallMode::AskToConnect, FirewallProfile::Home}); !r) {
    Fixture::fail(r.error());
  }
  // The first 200 records hold one record per program, so steps of three give 67 rules. Records 0
  // and 150 are among them and have no path.
  for (int i = 0; i < kPrograms; i += 3) {
    const auto& r = f.fresh[static_cast<std::size_t>(i)];
    if (auto w = storage::upsert_firewall_rule(store, r.process_name, r.executable_path, RuleAction::Allow,
                                               RuleAction::Allow, 1);
        !w) {
      Fixture::fail(w.error());
    }
  }
  // This first pass takes up the new asks, so that the loop below finds none left.
  if (auto r = asks::collect_pending_asks(store, f.fresh); !r) Fixture::fail(r.error());
  for (auto _ : state) {
    auto r = asks::collect_pending_asks(store, f.fresh);
    // A new ask would mean the pass is not steady and the time meaningless, so it ends the run
    // just as an error does.
    if (!r || !r->empty()) Fixture::fail(r ? std::string("new asks in a steady pass") : r.error());
  }
}
BENCHMARK(BM_PendingAsksSteady)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
