#pragma once
// The system firewall as the sync engine sees it: the rule collection of the
// firewall policy (list, look up, remove, add or update a program rule) and
// the firewall's command-line tool. On Windows these are the firewall COM
// API and netsh; on Linux a stand-in that keeps one rule table in a file,
// which both act on, so a rule written one way is seen the other way.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/command_runner.hpp"

namespace pelvorn::platform {

enum class RuleDirection : std::uint8_t { In = 1, Out = 2 };
enum class RuleVerdict : std::uint8_t { Block = 0, Allow = 1 };

inline constexpr std::uint32_t kAllFirewallProfiles = 0x7FFFFFFF;

struct ProgramRule {
  std::string name;
  std::string description;
  std::string application;
  RuleDirection direction = RuleDirection::Out;
  RuleVerdict action = RuleVerdict::Block;
  bool enabled = true;
  std::string grouping;
  std::uint32_t profiles = kAllFirewallProfiles;
};

class FirewallRuleApi {
 public:
  virtual ~FirewallRuleApi() = default;
  // Names of every rule, in the collection's order.
  virtual std::expected<std::vector<std::string>, std::string> list_rule_names() = 0;
  virtual std::expected<void, std::string> remove_rule(std::string_view name) = 0;
  // True when a rule of that name exists; an error when the look-up failed.
  virtual std::expected<bool, std::string> find_rule(std::string_view name) = 0;
  // Sets the properties of the rule of that name in place, or adds a new
  // rule when there is none.
  virtual std::expected<void, std::string> add_or_update_program_rule(const ProgramRule& rule) = 0;
};

// The firewall's command-line tool ("netsh" with its "advfirewall firewall"
// context).
class FirewallShell {
 public:
  virtual ~FirewallShell() = default;
  // Fails only when the tool could not be started.
  virtual std::expected<CapturedOutput, std::string> run(const std::vector<std::string>& args) = 0;
};

// A run of operations that the firewall keeps in memory and stores once,
// at commit (the Linux stand-in: one load and one write of its table, under
// one lock held from the start of the batch). Without a commit nothing is
// stored.
class FirewallBatch {
 public:
  virtual ~FirewallBatch() = default;
  virtual std::expected<void, std::string> commit() = 0;
};

// The most the kept names are read from: a full sync's names (500
// application rules, a rule a direction, each name at most about 200
// bytes) take about 0.2 MB, so anything larger was not kept by a sync.
inline constexpr std::size_t kWrittenNamesLimit = std::size_t{1} << 20;

// The names of the rules the last sync wrote, kept beside the firewall so
// that they outlive the process that wrote them: a later sync whose rule
// listing fails still removes them by name.
class WrittenRuleNames {
 public:
  virtual ~WrittenRuleNames() = default;
  // The names last kept; none when nothing was kept yet. What is kept is
  // read only up to kWrittenNamesLimit bytes: a larger store is an error.
  virtual std::expected<std::vector<std::string>, std::string> load() = 0;
  // Replaces the kept names as one change: a crash leaves the old or the new.
  virtual std::expected<void, std::string> keep(const std::vector<std::string>& names) = 0;
};

struct SystemFirewall {
  std::unique_ptr<FirewallRuleApi> api;
  std::unique_ptr<FirewallShell> shell;
  // Starts a batch over api and shell; empty where every operation goes to
  // the system at once (Windows).
  std::function<std::expected<std::unique_ptr<FirewallBatch>, std::string>()> begin_batch{};
  // Empty where nothing is kept (a test's fake firewall).
  std::unique_ptr<WrittenRuleNames> written_names{};
};

// The machine's firewall: the COM API and netsh from the system folder on
// Windows, the written names in the value "FirewallRuleNames" of
// HKEY_LOCAL_MACHINE\SOFTWARE\Pelvorn (which only administrators may
// change); on Linux the stand-in over /var/lib/pelvorn/firewall-rules.json
// with the written names in /var/lib/pelvorn/firewall-rules.names.
SystemFirewall system_firewall();

}  // namespace pelvorn::platform
