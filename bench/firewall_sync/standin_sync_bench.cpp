// A whole firewall sync through the Linux stand-in: removal of the previous
// rules, one rule per direction of each application rule, the lockdown
// rules, verification, all stored once. Target: 500 rules (the program's
// limit) well under a second, and growth linear from 100 to 2,000.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "firewall/system_environment.hpp"
#include "platform/linux/standins/firewall_standin.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace pelvorn;

void BM_StandinSync(benchmark::State& state) {
  testing::TempDir dir;
  const auto n = static_cast<std::size_t>(state.range(0));
  std::vector<AppFirewallRule> rules;
  for (std::size_t i = 0; i < n; ++i) {
    const auto app = dir / ("app" + std::to_string(i));
    std::ofstream(app) << "#!/bin/sh\n";
    AppFirewallRule r;
    r.id = "path:" + app.string();
    r.process_name = app.filename().string();
    r.executable_path = app.string();
    r.inbound = RuleAction::Block;
    r.outbound = RuleAction::Allow;
    rules.push_back(std::move(r));
  }
  FirewallSettings lockdown;
  lockdown.mode = FirewallMode::Lockdown;
  const auto table = dir / "firewall-rules.json";
  for (auto _ : state) {
    auto fw = platform::linux_standin::standin_firewall(table);
    firewall::SyncEnvironment env;
    env.api = fw.api.get();
    env.shell = fw.shell.get();
    env.paths = firewall::posix_path_rules();
    env.path_exists = [](std::string_view p) { return std::filesystem::exists(std::filesystem::path(p)); };
    env.current_executable = [] { return std::expected<std::string, std::string>("/opt/pelvorn/pelvorn-helper"); };
    env.reset_connections = [](std::string_view) { return 0u; };
    env.log = [](std::string_view) {};
    auto result = firewall::sync_with_firewall(fw, env, lockdown, rules, true);
    if (result.sync_state != FirewallSyncState::Synced) state.SkipWithError(result.message.c_str());
    benchmark::DoNotOptimize(result);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_StandinSync)->Arg(100)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
