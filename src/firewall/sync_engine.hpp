#pragma once
// Turns the stored firewall policy into system firewall rules: removes every
// rule named "Pelvorn-...", writes each application rule's directions,
// adds the lockdown rules, resets the connections of blocked programs and
// checks every written rule.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/command_runner.hpp"
#include "platform/firewall_rules.hpp"
#include "records/firewall.hpp"

namespace pelvorn::firewall {

// How program paths are read on the platform the engine runs on.
struct ProgramPathRules {
  char separator;                                  // every '/' and '\' becomes this
  bool (*is_absolute)(std::string_view path);      // after separator normalisation
};
ProgramPathRules windows_path_rules();
ProgramPathRules posix_path_rules();
ProgramPathRules native_path_rules();

// Everything the engine reaches outside itself.
struct SyncEnvironment {
  platform::FirewallRuleApi* api = nullptr;
  platform::FirewallShell* shell = nullptr;
  ProgramPathRules paths = native_path_rules();
  // Executable path of a running process with that image name.
  std::function<std::optional<std::string>(std::string_view image_name)> find_process_path;
  // Cuts the TCP connections of the processes running that program.
  std::function<std::uint32_t(std::string_view program)> reset_connections;
  std::function<bool(std::string_view path)> path_exists;
  // Full path of the running executable.
  std::function<std::expected<std::string, std::string>()> current_executable;
  std::function<void(std::string_view line)> log;
  // The names the previous sync wrote, when the caller keeps them: removed
  // as well when the rule listing fails (a rule cleared since is not among
  // the names this sync knows), then replaced by this sync's names.
  std::vector<std::string>* previous_names = nullptr;
};

inline constexpr std::string_view kRulePrefix = "Pelvorn-";
inline constexpr std::string_view kPendingElevationMessage =
    "Policy saved. Elevated helper required to update Windows Firewall.";

// Never fails: every failure ends up in the message.
FirewallSyncResult sync_firewall_rules(const FirewallSettings& settings, const std::vector<AppFirewallRule>& rules,
                                       bool apply, SyncEnvironment& env);

// Trimmed, "—" and separator-less texts refused, verbatim prefixes removed,
// separators normalised; the path must be absolute and exist.
std::optional<std::string> resolve_rule_program(const std::optional<std::string>& text, const SyncEnvironment& env);

// The first line of the tool's output, or "exit exit code: N" when empty.
std::string netsh_failure_text(const platform::CapturedOutput& output);

// Writes a program rule through the API, with the command-line tool as the
// fallback.
std::expected<void, std::string> add_program_rule(SyncEnvironment& env, std::string_view name, std::string_view direction,
                                                  RuleAction action, std::string_view program);
bool rule_exists(SyncEnvironment& env, std::string_view name);

}  // namespace pelvorn::firewall
