#pragma once
// Linux stand-in for the Windows firewall: one rule table kept in a JSON
// file, acted on by a rule-collection API and by an interpreter of the
// "advfirewall firewall add rule / delete rule / show rule" commands the
// sync engine writes. Rules are recorded, not enforced.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/firewall_rules.hpp"

namespace pelvorn::platform::linux_standin {

inline constexpr const char* kDefaultRuleTable = "/var/lib/pelvorn/firewall-rules.json";

struct StoredRule {
  std::string name;
  std::string description;
  std::optional<std::string> application;  // absent: every program
  RuleDirection direction = RuleDirection::Out;
  RuleVerdict action = RuleVerdict::Block;
  bool enabled = true;
  std::string grouping;
  std::uint32_t profiles = kAllFirewallProfiles;
};

// The table file: read and rewritten whole under an exclusive lock.
class RuleTable {
 public:
  explicit RuleTable(std::filesystem::path file) : file_(std::move(file)) {}
  const std::filesystem::path& file() const { return file_; }

  std::expected<std::vector<StoredRule>, std::string> load() const;
  // Runs change(rules) on the current table under the lock and stores the
  // result when change returns true.
  std::expected<void, std::string> update(const std::function<bool(std::vector<StoredRule>&)>& change);

 private:
  std::filesystem::path file_;
};

SystemFirewall standin_firewall(const std::filesystem::path& rule_table);

// The interpreter on its own, for tests and tools.
CapturedOutput run_firewall_command(RuleTable& table, const std::vector<std::string>& args);

}  // namespace pelvorn::platform::linux_standin
