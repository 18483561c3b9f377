/*
 * Decides what a list of stored rules says about one connection: a matching Block wins wherever it
 * stands in the list, and the caller's fallback applies when no rule matches.
 */
#include "platform/linux/standins/firewall_standin.hpp"

namespace pelvorn::platform::linux_standin {

RuleVerdict connection_verdict(const std::vector<StoredRule>& rules, RuleDirection direction,
                               std::string_view program, std::uint32_t profile, RuleVerdict otherwise) {
  bool allowed = false;
  for (const StoredRule& r : rules) {
    if (!r.enabled || r.direction != direction || (r.profiles & profile) == 0) continue;
    // A rule without an application matches every program.
    if (r.application && *r.application != program) continue;
    if (r.action == RuleVerdict::Block) return RuleVerdict::Block;
    allowed = true;
  }
  return allowed ? RuleVerdict::Allow : otherwise;
}

}  // namespace pelvorn::platform::linux_standin
