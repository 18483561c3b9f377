/*
 * Both front ends hold a reference to the same FakeFirewallState, so a rule added through one is
 * at once visible to the other. The state also carries the switches that make calls fail and the
 * logs of what was called. The API side works on typed rules, while the shell side picks a verb
 * and key=value pairs out of an argument list and answers with text and an exit code. The state
 * must outlive both objects.
 */
#pragma once
// An in-memory firewall: one rule list shared by a rule API and a
// command-line tool that understands the commands the sync engine writes.
// Each operation can be made to fail.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/firewall_rules.hpp"

namespace pelvorn::testing {

struct FakeFirewallRule {
  std::string name;
  std::optional<std::string> application;
  platform::RuleDirection direction = platform::RuleDirection::Out;
  platform::RuleVerdict action = platform::RuleVerdict::Block;
  // Tells which route stored the rule: the API sets it to true, and rules added by the shell keep
  // the default false.
  bool through_api = false;
};

struct FakeFirewallState {
  std::vector<FakeFirewallRule> rules;
  std::vector<std::vector<std::string>> shell_calls;
  std::vector<std::string> api_calls;

  bool fail_listing = false;
  bool fail_api_add = false;
  bool api_add_is_silent = false;  // reports success, stores nothing
  bool fail_api_find = false;
  bool shell_cannot_start = false;
  bool shell_add_fails = false;  // exit 1, empty output
  std::optional<std::string> shell_add_fails_for;  // only rules of this name

  bool has(std::string_view name) const {
    return std::any_of(rules.begin(), rules.end(), [&](const FakeFirewallRule& r) { return r.name == name; });
  }
  std::size_t count(std::string_view name) const {
    return static_cast<std::size_t>(
        std::count_if(rules.begin(), rules.end(), [&](const FakeFirewallRule& r) { return r.name == name; }));
  }
  void erase(std::string_view name) {
    std::erase_if(rules, [&](const FakeFirewallRule& r) { return r.name == name; });
  }
};

class FakeRuleApi final : public platform::FirewallRuleApi {
 public:
  explicit FakeRuleApi(FakeFirewallState& s) : s_(s) {}
  std::expected<std::vector<std::string>, std::string> list_rule_names() override {
    s_.api_calls.push_back("list");
    if (s_.fail_listing) return std::unexpected(std::string("listing refused"));
    std::vector<std::string> names;
    for (const auto& r : s_.rules) names.push_back(r.name);
    return names;
  }
  // Removing a name that has no rule still succeeds here, whereas the shell's delete answers with
  // exit code 1.
  std::expected<void, std::string> remove_rule(std::string_view name) override {
    s_.api_calls.push_back("remove " + std::string(name));
    s_.erase(name);
    return {};
  }
  std::expected<bool, std::string> find_rule(std::string_view name) override {
    if (s_.fail_api_find) return std::unexpected(std::string("item refused"));
    return s_.has(name);
  }
  std::expected<void, std::string> add_or_update_program_rule(const platform::ProgramRule& rule) override {
    s_.api_calls.push_back("add " + rule.name);
    if (s_.fail_api_add) return std::unexpected(std::string("access denied"));
    if (s_.api_add_is_silent) return {};
    // The first rule with this name is overwritten in place, including its through_api mark, so
    // repeated adds do not grow the list. The shell's add appends instead and can create
    // duplicates.
    for (auto& r : s_.rules) {
      if (r.name == rule.name) {
        r = {rule.name, rule.application, rule.direction, rule.action, true};
        return {};
      }
    }
    s_.rules.push_back({rule.name, rule.application, rule.direction, rule.action, true});
    return {};
  }

 private:
  FakeFirewallState& s_;
};

class FakeFirewallShell final : public platform::FirewallShell {
 public:
  explicit FakeFirewallShell(FakeFirewallState& s) : s_(s) {}
  std::expected<platform::CapturedOutput, std::string> run(const std::vector<std::string>& args) override {
    s_.shell_calls.push_back(args);
    if (s_.shell_cannot_start) return std::unexpected(std::string("file not found"));
    // Returns the text after "key=" in the first argument that starts with it: for key "dir", the
    // argument "dir=in" gives "in". An absent key gives nullopt, which differs from "dir=" giving
    // an empty string.
    const auto value = [&](std::string_view key) -> std::optional<std::string> {
      for (const auto& a : args) {
        if (a.starts_with(std::string(key) + "=")) return a.substr(key.size() + 1);
      }
      return std::nullopt;
    };
    const std::string name = value("name").value_or("");
    // The verb is the third argument; with fewer than three it stays empty and the call ends in
    // the "not found" answer below.
    const std::string verb = args.size() > 2 ? args[2] : "";
    if (verb == "delete") {
      if (!s_.has(name)) return platform::CapturedOutput{"\nNo rules match the specified criteria.\n", "", 1};
      s_.erase(name);
      return platform::CapturedOutput{"Deleted 1 rule(s).\nOk.\n", "", 0};
    }
    if (verb == "show") {
      if (!s_.has(name)) return platform::CapturedOutput{"\nNo rules match the specified criteria.\n", "", 1};
      return platform::CapturedOutput{"\nRule Name:    " + name + "\n----\n", "", 0};
    }
    if (verb == "add") {
      if (s_.shell_add_fails || (s_.shell_add_fails_for && *s_.shell_add_fails_for == name)) {
        return platform::CapturedOutput{"", "", 1};
      }
      FakeFirewallRule r;
      r.name = name;
      r.application = value("program");
      // A missing or unknown dir becomes Out, and likewise a missing or unknown action becomes
      // Block, because only "in" and "allow" are matched.
      r.direction = value("dir") == "in" ? platform::RuleDirection::In : platform::RuleDirection::Out;
      r.action = value("action") == "allow" ? platform::RuleVerdict::Allow : platform::RuleVerdict::Block;
      s_.rules.push_back(r);
      return platform::CapturedOutput{"Ok.\n", "", 0};
    }
    return platform::CapturedOutput{"The following command was not found.\n", "", 1};
  }

 private:
  FakeFirewallState& s_;
};

}  // namespace pelvorn::testing
