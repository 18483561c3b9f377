// A stand-in netsh.exe: exactly the "advfirewall firewall add|delete|show
// rule" commands the program runs, over the stand-in rule file, with the
// texts and exit codes of the real tool that the program reads
// ("Ok.", "No rules match the specified criteria.", "Rule Name:").
// Anything else is refused with exit 1, so a new command the program
// starts to use shows up as a failure instead of a silent success.

#include <windows.h>
#include <shellapi.h>

#include <optional>
#include <string>
#include <vector>

#include "common/state_dir.hpp"
#include "common/text.hpp"
#include "firewall/rule_file.hpp"

namespace {

using stand_in::FirewallRule;

constexpr char kNoMatch[] = "\r\nNo rules match the specified criteria.\r\n\r\n";

// Writes straight to the output handle, so the "\r\n" in the texts goes out unchanged, without the
// C runtime's newline translation. Passing the code through lets callers print and return in one
// statement.
int answer(const std::string& text, int code) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  return code;
}

// Changes ASCII letters only; the bytes of other UTF-8 characters pass through untouched.
std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Words 0 to 3 are the fixed command, such as "advfirewall firewall add rule", and from word 4 on
// come the key=value pairs. That is why the loops here start at 4.
class Arguments {
 public:
  explicit Arguments(std::vector<std::string> words) : words_(std::move(words)) {}
  // A missing word reads as an empty string, so main can compare positions without first checking
  // how many there are.
  std::string word(size_t i) const { return i < words_.size() ? lower(words_[i]) : std::string(); }
  // key=value after the verb; a key given twice is refused, as by netsh.
  std::optional<std::string> value(const std::string& key) const {
    std::optional<std::string> found;
    for (size_t i = 4; i < words_.size(); ++i) {
      // Splits at the first '=' only, and lowers just the key: "Program=C:\A=b.exe" gives key
      // "program" and value "C:\A=b.exe". Keys asked for must therefore be in lower case.
      const auto eq = words_[i].find('=');
      if (eq != std::string::npos && lower(words_[i].substr(0, eq)) == key) found = words_[i].substr(eq + 1);
    }
    return found;
  }
  // True when each word after the command is a pair with a listed key, and also when there are no
  // such words.
  bool only(std::initializer_list<const char*> keys) const {
    for (size_t i = 4; i < words_.size(); ++i) {
      const auto eq = words_[i].find('=');
      if (eq == std::string::npos) return false;
      const std::string key = lower(words_[i].substr(0, eq));
      bool known = false;
      for (const char* k : keys) known = known || key == k;
      if (!known) return false;
    }
    return true;
  }

 private:
  std::vector<std::string> words_;
};

std::string shown(const FirewallRule& r) {
  const std::string rule = "----------------------------------------------------------------------\r\n";
  return "\r\nRule Name:                            " + r.name + "\r\n" + rule +
         "Enabled:                              " + (r.enabled ? "Yes" : "No") + "\r\n" +
         "Direction:                            " + (r.inbound ? "In" : "Out") + "\r\n" +
         "Profiles:                             Domain,Private,Public\r\n" +
         "Grouping:                             " + r.grouping + "\r\n" +
         "Program:                              " + (r.program.empty() ? "Any" : r.program) + "\r\n" +
         "Action:                               " + (r.allow ? "Allow" : "Block") + "\r\n";
}

int show(const std::string& name) {
  std::string text;
  for (const auto& r : stand_in::read_rules()) {
    // "all" in any case selects every rule; any other name has to match exactly, including case.
    if (lower(name) == "all" || r.name == name) text += shown(r);
  }
  if (text.empty()) return answer(kNoMatch, 1);
  return answer(text + "Ok.\r\n\r\n", 0);
}

// Deletes every rule of the name, where the COM server's Remove takes only the first. "all" has no
// special meaning here.
int remove(const std::string& name) {
  size_t removed = 0;
  stand_in::change_rules([&](std::vector<FirewallRule>& rules) {
    removed = std::erase_if(rules, [&](const FirewallRule& r) { return r.name == name; });
    return removed > 0;
  });
  if (removed == 0) return answer(kNoMatch, 1);
  return answer("\r\nDeleted " + std::to_string(removed) + " rule(s).\r\nOk.\r\n\r\n", 0);
}

int add(const Arguments& a, const std::string& name) {
  const auto dir = a.value("dir"), action = a.value("action"), enable = a.value("enable"), profile = a.value("profile");
  // dir and action are required, enable and profile may be left out. The presence tests come first
  // in each part so that an absent optional is never dereferenced.
  const bool valid = dir && (lower(*dir) == "in" || lower(*dir) == "out") && action &&
                     (lower(*action) == "allow" || lower(*action) == "block") &&
                     (!enable || lower(*enable) == "yes" || lower(*enable) == "no") &&
                     (!profile || lower(*profile) == "any");
  // The key check catches misspellings: "enabel=no" would otherwise be ignored and the rule added
  // as enabled.
  if (!valid || !a.only({"name", "dir", "action", "program", "enable", "profile"})) {
    return answer("A specified value is not valid.\r\n\r\nUsage: add rule name=<string> dir=in|out action=allow|block "
                  "[program=<path>] [enable=yes|no] [profile=any]\r\n",
                  1);
  }
  FirewallRule rule;
  rule.name = name;
  rule.inbound = lower(*dir) == "in";
  rule.allow = lower(*action) == "allow";
  // A rule is enabled unless the command says enable=no.
  rule.enabled = !enable || lower(*enable) == "yes";
  rule.program = a.value("program").value_or("");
  rule.added_by = "netsh";
  // As with the real tool, a second rule of one name is one more rule.
  stand_in::change_rules([&](std::vector<FirewallRule>& rules) {
    rules.push_back(rule);
    return true;
  });
  return answer("Ok.\r\n\r\n", 0);
}

}  // namespace

// Takes the wide command line, so names and paths outside the ANSI code page survive the
// conversion to UTF-8. The command is logged before any check, so refused ones can be read in the
// call log too.
int main() {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> words;
  std::string joined;
  for (int i = 1; i < argc; ++i) {
    words.push_back(stand_in::utf8(argv[i]));
    joined += (i > 1 ? " " : "") + words.back();
  }
  stand_in::record_call("netsh " + joined);
  const Arguments a(words);
  // Word 2, the verb, is left out here and decided below, once a name is known to be present.
  if (a.word(0) != "advfirewall" || a.word(1) != "firewall" || a.word(3) != "rule") {
    return answer("The following command was not found: " + joined + ".\r\n", 1);
  }
  const auto name = a.value("name");
  if (!name || name->empty()) return answer("A specified value is not valid.\r\n\r\nA 'name' is required.\r\n", 1);
  const std::string verb = a.word(2);
  // An extra key, as in "show rule name=X dir=in", makes the test fail and falls through to the
  // refusal at the end. add checks its own keys.
  if (verb == "show" && a.only({"name"})) return show(*name);
  if (verb == "delete" && a.only({"name"})) return remove(*name);
  if (verb == "add") return add(a, *name);
  return answer("The following command was not found: " + joined + ".\r\n", 1);
}
