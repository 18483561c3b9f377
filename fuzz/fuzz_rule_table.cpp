// Fuzzes the reader of the Linux stand-in's rule table, which a sync reads
// whatever the file holds: it never aborts, and a table it reads is written
// and read back to the same rules.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/linux/standins/firewall_standin.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelvorn::platform::linux_standin;
  auto rules = parse_rule_table(std::string_view(reinterpret_cast<const char*>(data), size), "table");
  if (!rules) return 0;
  auto again = parse_rule_table(rule_table_text(*rules), "table");
  if (!again || again->size() != rules->size()) __builtin_trap();
  for (std::size_t i = 0; i < rules->size(); ++i) {
    const auto& a = (*rules)[i];
    const auto& b = (*again)[i];
    if (a.name != b.name || a.description != b.description || a.application != b.application ||
        a.direction != b.direction || a.action != b.action || a.enabled != b.enabled || a.grouping != b.grouping ||
        a.profiles != b.profiles) {
      __builtin_trap();
    }
  }
  return 0;
}
