#pragma once
// The stand-in firewall's rules, shared by its netsh.exe and its COM
// server: rules.tsv in the state folder, UTF-8, one rule a line, nine
// tab-separated fields
//   name  in|out  allow|block  yes|no  program  profiles  grouping  description  com|netsh
// (backslash, tab and line breaks escaped with a backslash). Every change
// is read, changed and replaced whole under one named mutex, so two
// processes never interleave one.

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace stand_in {

struct FirewallRule {
  std::string name;
  bool inbound = false;
  bool allow = true;
  bool enabled = false;
  std::string program;
  long profiles = 0x7FFFFFFF;
  std::string grouping;
  std::string description;
  std::string added_by;  // "com" or "netsh"
};

std::string rule_line(const FirewallRule& rule);
// False for a line that is not nine fields.
bool parse_rule_line(const std::string& line, FirewallRule& rule);

// Runs `change` on the file's rules under the lock; the rules are written
// back when it returns true.
void change_rules(const std::function<bool(std::vector<FirewallRule>&)>& change);
std::vector<FirewallRule> read_rules();

}  // namespace stand_in
