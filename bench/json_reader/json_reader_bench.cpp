// Strict reading of the largest message the pipe accepts: an 8 MiB list of
// firewall rules (about 45,000), as objects and in the array form.
// Target: well under 100 ms per document.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "records/firewall.hpp"

namespace {

using pelvorn::AppFirewallRule;
using pelvorn::RuleAction;

constexpr std::size_t kMaxFrame = 8 * 1024 * 1024;

// Builds a list that stops just short of the frame limit. The size is tested before a rule is
// added, so the last rule and the closing bracket must fit in the 512 bytes held back; a rule
// takes under 200.
std::string rules_document(bool as_arrays) {
  std::string doc = "[";
  for (int i = 0; doc.size() < kMaxFrame - 512; ++i) {
    // JSON has to escape each backslash, so reading these paths includes the work of unescaping
    // strings.
    const std::string path = "C:\\Program Files\\Vendor " + std::to_string(i) + "\\app" + std::to_string(i) + ".exe";
    AppFirewallRule r{pelvorn::firewall_app_key("app.exe", path), "app" + std::to_string(i) + ".exe", path,
                      RuleAction::Block, i % 2 ? RuleAction::Allow : RuleAction::Ask, 1'700'000'000'000 + i};
    if (i > 0) doc += ',';
    if (as_arrays) {
      pelvorn::json::Writer w;
      w.begin_array();
      // The array form has no member names, so a value's position alone tells which field it is.
      // Keep the order of the struct's fields.
      for (const auto* s : {&r.id, &r.process_name}) w.value(*s);
      w.value(r.executable_path);
      w.value(pelvorn::json::enum_name(r.inbound));
      w.value(pelvorn::json::enum_name(r.outbound));
      w.value(r.updated_at);
      w.end_array();
      doc += w.str();
    } else {
      doc += pelvorn::to_json(r);
    }
  }
  doc += "]";
  return doc;
}

// The document is built once, outside the loop, so only parsing and the handling of its result are
// timed. A failed read aborts, so a rejected document never yields a time.
void read_rules(benchmark::State& state, bool as_arrays) {
  const std::string doc = rules_document(as_arrays);
  std::size_t count = 0;
  for (auto _ : state) {
    auto rules = pelvorn::json::read<std::vector<AppFirewallRule>>(doc);
    if (!rules) {
      std::fprintf(stderr, "read failed: %s\n", rules.error().c_str());
      std::abort();
    }
    count = rules->size();
    benchmark::DoNotOptimize(rules);
  }
  state.counters["rules"] = static_cast<double>(count);
  // Gives throughput in bytes, which allows comparing the two forms although they hold different
  // numbers of rules.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

void BM_ReadRuleObjects(benchmark::State& state) { read_rules(state, false); }
void BM_ReadRuleArrays(benchmark::State& state) { read_rules(state, true); }

BENCHMARK(BM_ReadRuleObjects)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRuleArrays)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
