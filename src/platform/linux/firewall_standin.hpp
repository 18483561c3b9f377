#pragma once
// Linux stand-in for the Windows firewall: one rule table kept in a JSON
// file, acted on by a rule-collection API and by an interpreter of the
// "advfirewall firewall add rule / delete rule / show rule" commands the
// sync engine writes. Rules are recorded, not enforced.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/firewall_rules.hpp"

namespace pelvorn::platform::linux_standin {

inline constexpr const char* kDefaultRuleTable = "/var/lib/pelvorn/firewall-rules.json";
// The largest table read: one of a full sync (500 application rules, a
// rule a direction, with the longest paths) is about 5 MB; anything larger
// was not written by this program. The names file is read up to
// kWrittenNamesLimit.
inline constexpr std::size_t kRuleTableLimit = std::size_t{16} << 20;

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

// Reads a table file's text: {"rules": [...]}, each rule with a text
// "name" and, when present, a text "description" and "grouping", a text or
// null "application", "direction" "in" or "out", "action" "allow" or
// "block", a boolean "enabled" and "profiles" an integer from 0 to
// 4294967295. Anything else fails with "{file} is not a rule table: ...";
// an empty text is an empty table.
std::expected<std::vector<StoredRule>, std::string> parse_rule_table(std::string_view text, const std::string& file);
// The text parse_rule_table reads back (indented JSON, one line feed at the end).
std::string rule_table_text(const std::vector<StoredRule>& rules);

// The table file: read and rewritten whole under an exclusive lock on
// "<table>.lock" (mode 0600); the table's folders are made 0755 and the
// table 0644 whatever the umask, replaced through a fresh temporary file.
// During a batch the table is loaded once, every operation works on it in
// memory and commit writes it once.
class RuleTable {
 public:
  explicit RuleTable(std::filesystem::path file);
  ~RuleTable();
  RuleTable(const RuleTable&) = delete;
  RuleTable& operator=(const RuleTable&) = delete;
  const std::filesystem::path& file() const { return file_; }

  std::expected<std::vector<StoredRule>, std::string> load();
  // Hands the current table to look without a copy.
  std::expected<void, std::string> read(const std::function<void(const std::vector<StoredRule>&)>& look);
  // Whether a rule of that name exists (in a batch from an index of names).
  std::expected<bool, std::string> contains(std::string_view name);
  // Runs change(rules) on the current table under the lock and stores the
  // result when change returns true.
  std::expected<void, std::string> update(const std::function<bool(std::vector<StoredRule>&)>& change);

  // Adds a rule, or with replace sets the first rule of its name in place.
  std::expected<void, std::string> put(StoredRule rule, bool replace);
  // Removes every rule of that name and says how many there were.
  std::expected<std::size_t, std::string> remove_named(std::string_view name);

  // Takes the lock and loads the table for a batch.
  std::expected<void, std::string> begin_batch();
  // Writes the table when the batch changed it, then releases the lock.
  std::expected<void, std::string> commit_batch();
  // Ends a batch without writing.
  void abandon_batch();

 private:
  struct Batch;
  std::filesystem::path file_;
  std::unique_ptr<Batch> batch_;
};

// The written names as a file of one name a line, replaced through a fresh
// temporary file (mode 0644, its folders made 0755); a missing file holds
// none. It is read only as a regular file of at most kWrittenNamesLimit
// bytes, never through a link, as the table is (at most kRuleTableLimit).
std::unique_ptr<WrittenRuleNames> written_names_file(std::filesystem::path file);

// The stand-in over rule_table, its written names kept in the table's path
// with the extension ".names".
SystemFirewall standin_firewall(const std::filesystem::path& rule_table);

// The interpreter on its own, for tests and tools.
CapturedOutput run_firewall_command(RuleTable& table, const std::vector<std::string>& args);

}  // namespace pelvorn::platform::linux_standin
