#include "firewall/system_environment.hpp"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <system_error>

#include "firewall/rule_support.hpp"
#include "platform/paths.hpp"
#include "process/process_lookup.hpp"

namespace pelvorn::firewall {

SystemSyncEnvironment::SystemSyncEnvironment() : SystemSyncEnvironment(platform::system_firewall()) {}

SystemSyncEnvironment::SystemSyncEnvironment(platform::SystemFirewall firewall) : firewall_(std::move(firewall)) {
  env_.api = firewall_.api.get();
  env_.shell = firewall_.shell.get();
  env_.paths = native_path_rules();
  env_.find_process_path = [](std::string_view name) { return process::find_process_path(name); };
  env_.reset_connections = [](std::string_view program) { return reset_app_tcp_connections(program); };
  env_.path_exists = [](std::string_view p) {
    std::error_code ec;
    return std::filesystem::exists(platform::path_from_utf8(p), ec);
  };
  env_.current_executable = []() -> std::expected<std::string, std::string> {
    auto exe = platform::current_executable_path();
    if (!exe) return std::unexpected(exe.error());
    return platform::path_text(*exe);
  };
}

namespace {

// Only a name this engine can write is taken from the kept list: it is
// removed by name, so nothing else kept there may reach the firewall.
bool writable_name(std::string_view name) {
  if (!name.starts_with(kRulePrefix) || name.size() > kRulePrefix.size() + 200) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

}  // namespace

FirewallSyncResult sync_with_firewall(platform::SystemFirewall& firewall, SyncEnvironment& env,
                                      const FirewallSettings& settings, const std::vector<AppFirewallRule>& rules,
                                      bool apply) {
  // Where the firewall batches (the Linux stand-in), the whole sync loads
  // the table once and stores it once. A table that cannot be loaded is
  // left to the engine, whose every step then reports why.
  std::unique_ptr<platform::FirewallBatch> batch;
  if (apply && firewall.begin_batch) {
    if (auto begun = firewall.begin_batch()) batch = std::move(*begun);
  }
  // The names the previous sync wrote, from wherever the firewall keeps
  // them: a sync in an earlier run of the helper counts as well.
  std::vector<std::string> previous;
  const bool keeps = apply && firewall.written_names && !env.previous_names;
  if (keeps) {
    if (auto kept = firewall.written_names->load()) {
      std::copy_if(kept->begin(), kept->end(), std::back_inserter(previous), writable_name);
    } else if (env.log) {
      env.log("Pelvorn helper: previous rule names unreadable: " + kept.error());
    }
    env.previous_names = &previous;
  }
  FirewallSyncResult result = sync_firewall_rules(settings, rules, apply, env);
  if (keeps) env.previous_names = nullptr;
  bool stored = true;
  if (batch) {
    if (auto committed = batch->commit(); !committed) {
      stored = false;
      result.sync_state = FirewallSyncState::DryRun;
      result.message += " ERRORS: the rules were not stored: " + committed.error();
    }
  }
  // Rules not stored leave the firewall as it was, and its kept names with it.
  if (keeps && stored) {
    if (auto kept = firewall.written_names->keep(previous); !kept) {
      result.message += ". The written rule names were not kept: " + kept.error();
    }
  }
  return result;
}

FirewallSyncResult sync_system_firewall(const FirewallSettings& settings, const std::vector<AppFirewallRule>& rules,
                                        bool apply) {
  // One sync at a time in the process: each removes every rule before it
  // writes its own, so two at once could leave a rule only one of them
  // meant.
  static std::mutex one_at_a_time;
  std::lock_guard lock(one_at_a_time);
  SystemSyncEnvironment env;
  return sync_with_firewall(env.firewall(), env.get(), settings, rules, apply);
}

}  // namespace pelvorn::firewall
