#include "firewall/system_environment.hpp"

#include <filesystem>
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
  FirewallSyncResult result = sync_firewall_rules(settings, rules, apply, env);
  if (batch) {
    if (auto stored = batch->commit(); !stored) {
      result.sync_state = FirewallSyncState::DryRun;
      result.message += " ERRORS: the rules were not stored: " + stored.error();
    }
  }
  return result;
}

FirewallSyncResult sync_system_firewall(const FirewallSettings& settings, const std::vector<AppFirewallRule>& rules,
                                        bool apply) {
  // One sync at a time in the process: each removes every rule before it
  // writes its own, so two at once could leave a rule only one of them
  // meant. The names the last one wrote stay for the next.
  static std::mutex one_at_a_time;
  static std::vector<std::string> last_written;
  std::lock_guard lock(one_at_a_time);
  SystemSyncEnvironment env;
  env.get().previous_names = &last_written;
  return sync_with_firewall(env.firewall(), env.get(), settings, rules, apply);
}

}  // namespace pelvorn::firewall
