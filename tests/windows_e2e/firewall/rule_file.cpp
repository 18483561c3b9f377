/*
 * Keeps a list of firewall rules in a tab-separated text file and lets callers read it or change
 * it as a whole. Both public entry points take a FileLock first; load() then cuts the file into
 * lines and parse_rule_line() turns each into a rule, and a change goes back through rule_line()
 * and save() under that same lock. load() and save() do no locking of their own, so they must be
 * called with the lock held. escape() keeps tabs and line breaks out of the free-text fields,
 * which lets a plain search for those characters split the file.
 */
#include "firewall/rule_file.hpp"

#include <cstdio>
#include <cstdlib>

#include "common/state_dir.hpp"

namespace stand_in {

namespace {

std::string escape(const std::string& s) {
  std::string out;
  for (const char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    const char c = s[++i];
    // Both characters of the pair are consumed at once, so a stored backslash, backslash, t reads
    // back as a backslash and a t, not as a tab.
    out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return out;
}

class FileLock {
 public:
  // Created unowned, so the creator and a later opener both take it by the same wait; the name
  // makes it one mutex across processes.
  FileLock() : mutex_(CreateMutexW(nullptr, FALSE, L"StandInFirewallRuleFile")) {
    WaitForSingleObject(mutex_, INFINITE);
  }
  ~FileLock() {
    ReleaseMutex(mutex_);
    CloseHandle(mutex_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  HANDLE mutex_;
};

std::string path() { return state_dir() + "\\rules.tsv"; }

std::vector<FirewallRule> load() {
  std::vector<FirewallRule> rules;
  FILE* f = std::fopen(path().c_str(), "rb");
  if (!f) return rules;
  std::string all;
  char chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) all.append(chunk, n);
  std::fclose(f);
  // A last line without a newline runs to the end of the data; a line that does not parse is
  // skipped.
  for (size_t at = 0; at < all.size();) {
    size_t end = all.find('\n', at);
    if (end == std::string::npos) end = all.size();
    FirewallRule rule;
    if (parse_rule_line(all.substr(at, end - at), rule)) rules.push_back(rule);
    at = end + 1;
  }
  return rules;
}

void save(const std::vector<FirewallRule>& rules) {
  const std::string target = path(), temporary = target + ".tmp";
  FILE* f = std::fopen(temporary.c_str(), "wb");
  if (!f) return;
  for (const auto& rule : rules) {
    const std::string line = rule_line(rule) + "\n";
    std::fwrite(line.data(), 1, line.size(), f);
  }
  std::fclose(f);
  MoveFileExA(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING);
}

}  // namespace

std::string rule_line(const FirewallRule& r) {
  return escape(r.name) + "\t" + (r.inbound ? "in" : "out") + "\t" + (r.allow ? "allow" : "block") + "\t" +
         (r.enabled ? "yes" : "no") + "\t" + escape(r.program) + "\t" + std::to_string(r.profiles) + "\t" +
         escape(r.grouping) + "\t" + escape(r.description) + "\t" + r.added_by;
}

bool parse_rule_line(const std::string& line, FirewallRule& r) {
  std::vector<std::string> fields;
  // Empty fields count: "a", tab, tab gives three fields, so a rule with no program or description
  // still has nine.
  for (size_t at = 0;;) {
    const size_t tab = line.find('\t', at);
    fields.push_back(unescape(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at)));
    if (tab == std::string::npos) break;
    at = tab + 1;
  }
  if (fields.size() != 9) return false;
  r.name = fields[0];
  r.inbound = fields[1] == "in";
  r.allow = fields[2] == "allow";
  r.enabled = fields[3] == "yes";
  r.program = fields[4];
  r.profiles = std::strtol(fields[5].c_str(), nullptr, 10);
  r.grouping = fields[6];
  r.description = fields[7];
  r.added_by = fields[8];
  return true;
}

void change_rules(const std::function<bool(std::vector<FirewallRule>&)>& change) {
  FileLock lock;
  auto rules = load();
  if (change(rules)) save(rules);
}

std::vector<FirewallRule> read_rules() {
  FileLock lock;
  return load();
}

}  // namespace stand_in
