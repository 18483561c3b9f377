/*
 * Carries out one firewall sync as a fixed series of phases over a SyncEnvironment, through which
 * rules, commands, paths and logging are reached. Old rules go first, then application and
 * lockdown rules are written, blocked programs lose their connections, and each written name is
 * looked up again. The phases share local lists: a successful write puts its name in written,
 * while problems collect in errors and missing. These lists decide the final state and message, so
 * a failing step is recorded and does not end the sync. The api and shell pointers must be set
 * before an applying sync; the callbacks may be empty, except paths.is_absolute.
 */
#include "firewall/sync_engine.hpp"

#include <algorithm>
#include <cstdio>
#include <map>

#include "core/text.hpp"
#include "core/visible_text.hpp"
#include "firewall/rule_support.hpp"
#include "platform/system_name.hpp"

namespace pelvorn::firewall {

namespace {

// Limits the sanitised id only. With a hash (9 characters), the prefix (8) and "-out" (4) added,
// the longest application rule name has 160 + 21 = 181 characters.
constexpr std::size_t kRuleIdChars = 160;
constexpr std::size_t kFailureTextChars = 180;
constexpr std::string_view kNoPathPlaceholder = "\xE2\x80\x94";  // "—"
// The lockdown names must begin with kRulePrefix, since the cleanup at the start of the next sync
// finds the rules to remove by that prefix.
constexpr std::string_view kLockdownAllowSelfOut = "Pelvorn-lockdown-allow-self-out";
constexpr std::string_view kLockdownAllowSelfIn = "Pelvorn-lockdown-allow-self-in";
constexpr std::string_view kLockdownBlockOut = "Pelvorn-lockdown-block-out";
constexpr std::string_view kLockdownBlockIn = "Pelvorn-lockdown-block-in";

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

void log_line(SyncEnvironment& env, const std::string& line) {
  if (env.log) {
    env.log(line);
  } else {
    // The line is passed as an argument and not as the format, so a '%' in a rule name or path is
    // printed as it is.
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

// 32-bit FNV-1a of the whole id, as eight hexadecimal digits: the same id
// gives the same suffix in every sync.
std::string id_hash(std::string_view id) {
  std::uint32_t h = 2166136261u;
  for (const char c : id) {
    // The cast keeps bytes above 127 from being sign-extended into the upper bits. The product
    // wraps modulo 2^32 by design of the hash; an empty id skips the loop and gives "811c9dc5".
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08x", h);
  return buf;
}

// The middle part of each rule's names. Two different ids that sanitise to
// the same text would overwrite each other's rules; the later one gets a
// hash of its full id appended.
std::vector<std::string> rule_bases(const std::vector<AppFirewallRule>& rules) {
  std::map<std::string, std::string> owner;  // base -> id that took it
  std::vector<std::string> bases;
  bases.reserve(rules.size());
  for (const auto& rule : rules) {
    std::string base = sanitize_rule_name(rule.id, kRuleIdChars);
    // emplace leaves an existing owner in place, so the first id keeps the plain base. With the
    // ids "a.b" and "a_b" the first gets "a_b" and the second "a_b-" plus its hash; a repeated id
    // gets the same base again. The order of the rules therefore decides which name carries the
    // hash.
    auto [it, inserted] = owner.emplace(base, rule.id);
    if (!inserted && it->second != rule.id) {
      base += "-" + id_hash(rule.id);
      owner.emplace(base, rule.id);
    }
    bases.push_back(std::move(base));
  }
  return bases;
}

std::string rule_name(std::string_view base, std::string_view direction) {
  return std::string(kRulePrefix) + std::string(base) + "-" + std::string(direction);
}

// The result is ignored because netsh also reports a failure when no rule has that name, which is
// the normal case before a first write.
void netsh_delete(SyncEnvironment& env, std::string_view name) {
  (void)env.shell->run({"advfirewall", "firewall", "delete", "rule", "name=" + std::string(name)});
}

std::expected<void, std::string> add_block_all_rule(SyncEnvironment& env, std::string_view name,
                                                    std::string_view direction) {
  // netsh adds a second rule when the name is already taken, so the old one is deleted first. The
  // new rule names no program and thus applies to all programs in that direction.
  netsh_delete(env, name);
  auto out = env.shell->run({"advfirewall", "firewall", "add", "rule", "name=" + std::string(name),
                             "dir=" + std::string(direction), "action=block", "enable=yes", "profile=any"});
  if (!out) return std::unexpected("netsh start failed: " + out.error());
  if (out->exit_code != 0) return std::unexpected("netsh global block failed: " + netsh_failure_text(*out));
  return {};
}

bool windows_absolute(std::string_view p) {
  // A drive letter alone is not enough: "C:\x" passes, while "C:x" depends on the current
  // directory of that drive and is refused.
  const bool drive = p.size() >= 3 && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) &&
                     p[1] == ':' && p[2] == '\\';
  const bool unc = p.size() > 2 && p[0] == '\\' && p[1] == '\\' && p[2] != '\\';
  return drive || unc;
}

bool posix_absolute(std::string_view p) { return !p.empty() && p.front() == '/'; }

}  // namespace

ProgramPathRules windows_path_rules() { return {'\\', &windows_absolute}; }
ProgramPathRules posix_path_rules() { return {'/', &posix_absolute}; }
ProgramPathRules native_path_rules() {
  return platform::this_system() == platform::OperatingSystem::Windows ? windows_path_rules() : posix_path_rules();
}

std::optional<std::string> resolve_rule_program(const std::optional<std::string>& text, const SyncEnvironment& env) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = text::trim(*text);
  if (trimmed.empty() || trimmed == kNoPathPlaceholder) return std::nullopt;
  // A text without any separator is a bare image name such as "app.exe", which does not say where
  // the program lies.
  if (trimmed.find_first_of("\\/") == std::string_view::npos) return std::nullopt;
  std::string path(strip_verbatim_prefixes(trimmed));
  // Both kinds of slash are unified before the absolute test, which looks for the platform's own
  // separator: under the Windows rules "C:/Apps/x.exe" becomes "C:\Apps\x.exe" and passes.
  for (char& c : path) {
    if (c == '/' || c == '\\') c = env.paths.separator;
  }
  if (!env.paths.is_absolute(path)) return std::nullopt;
  // Without a path_exists callback no path is accepted, so every rule that needs a program is
  // skipped.
  if (!env.path_exists || !env.path_exists(path)) return std::nullopt;
  return path;
}

std::string netsh_failure_text(const platform::CapturedOutput& output) {
  // Standard output comes first in the joined text, so its first line is preferred to one from
  // standard error. NUL characters are dropped before the line is cut out.
  std::string all = text::utf8_lossy(output.stdout_bytes) + text::utf8_lossy(output.stderr_bytes);
  std::erase(all, '\0');
  std::string_view line = all;
  if (const auto lf = line.find('\n'); lf != std::string_view::npos) {
    line = line.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
  }
  line = text::trim(line);
  if (!line.empty()) return take_chars(line, kFailureTextChars);
  char status[48];
  // Codes with the top bit set are printed in hexadecimal: 0xC0000005 gives "exit exit code:
  // 0xc0000005", while 1 gives "exit exit code: 1".
  if (output.exit_code & 0x80000000u) {
    std::snprintf(status, sizeof status, "exit code: 0x%x", output.exit_code);
  } else {
    std::snprintf(status, sizeof status, "exit code: %u", output.exit_code);
  }
  return std::string("exit ") + status;
}

bool rule_exists(SyncEnvironment& env, std::string_view name) {
  // Only a positive answer from the API is final. An API error and "not found" both lead to the
  // netsh query, so a rule visible to either of them counts as existing.
  if (auto found = env.api->find_rule(name); found && *found) return true;
  auto out = env.shell->run({"advfirewall", "firewall", "show", "rule", "name=" + std::string(name)});
  if (!out) return false;
  const std::string shown = text::ascii_lower(text::utf8_lossy(out->stdout_bytes));
  if (shown.find("no rules match") != std::string::npos) return false;
  return shown.find("rule name:") != std::string::npos;
}

std::expected<void, std::string> add_program_rule(SyncEnvironment& env, std::string_view name, std::string_view direction,
                                                  RuleAction action, std::string_view program) {
  platform::ProgramRule rule;
  rule.name = name;
  rule.description = "Pelvorn application firewall rule";
  rule.application = program;
  // The API gets Out for any direction other than "in", whereas netsh below receives the text
  // unchanged; callers should pass exactly "in" or "out".
  rule.direction = text::iequals_ascii(direction, "in") ? platform::RuleDirection::In : platform::RuleDirection::Out;
  rule.action = action == RuleAction::Allow ? platform::RuleVerdict::Allow : platform::RuleVerdict::Block;
  rule.enabled = true;
  rule.grouping = "Pelvorn";
  rule.profiles = platform::kAllFirewallProfiles;

  // Success from the API counts only once rule_exists finds the name. An error or a rule that is
  // not found leads on to netsh, with a log line that tells the two cases apart.
  if (auto added = env.api->add_or_update_program_rule(rule); !added) {
    log_line(env, "Pelvorn helper: COM add failed (" + added.error() + "), trying netsh");
  } else if (rule_exists(env, name)) {
    return {};
  } else {
    log_line(env, "Pelvorn helper: COM add reported ok but rule missing: " + std::string(name));
  }

  // The API may have left a rule of this name behind, and netsh would add another beside it. The
  // netsh result is judged by its exit code alone; the lookup for this route happens in the
  // verification phase of the sync.
  netsh_delete(env, name);
  auto out = env.shell->run({"advfirewall", "firewall", "add", "rule", "name=" + std::string(name),
                             "dir=" + std::string(direction), "action=" + std::string(stored_text(action)),
                             "program=" + std::string(program), "enable=yes", "profile=any"});
  if (!out) return std::unexpected("netsh start failed: " + out.error());
  if (out->exit_code != 0) return std::unexpected("netsh add failed: " + netsh_failure_text(*out));
  return {};
}

FirewallSyncResult sync_firewall_rules(const FirewallSettings& settings, const std::vector<AppFirewallRule>& rules,
                                       bool apply, SyncEnvironment& env) {
  // Returns before the environment is used, so rules, log and previous_names stay as they are.
  if (!apply) return {FirewallSyncState::PendingElevation, std::string(kPendingElevationMessage)};

  log_line(env, "Pelvorn helper: sync starting (" + std::to_string(rules.size()) + " rules)");

  std::vector<std::string> written, notes, errors, blocked, missing;
  std::uint32_t removed = 0, skipped = 0, reset = 0, verified = 0;
  // Built for all rules, including those skipped later, so that bases[i] belongs to rules[i] and a
  // name does not depend on which programs were found.
  const std::vector<std::string> bases = rule_bases(rules);

  // Removal of every rule this program wrote before.
  if (auto listed = env.api->list_rule_names()) {
    for (const auto& name : *listed) {
      if (name.size() < kRulePrefix.size() || !name.starts_with(kRulePrefix)) continue;
      (void)env.api->remove_rule(name);
      netsh_delete(env, name);
      // Counts listed names, whatever the two removals returned; the branch below counts
      // successful deletes only.
      ++removed;
    }
  } else {
    // Without a listing, remove at least every name this sync could have
    // written before and every name the previous sync wrote, so no stale
    // rule of a known or just cleared application stays. Only a delete the
    // tool reports done counts as a removal.
    std::vector<std::string> known = {std::string(kLockdownAllowSelfOut), std::string(kLockdownAllowSelfIn),
                                      std::string(kLockdownBlockOut), std::string(kLockdownBlockIn)};
    for (const auto& base : bases) {
      known.push_back(rule_name(base, "out"));
      known.push_back(rule_name(base, "in"));
    }
    if (env.previous_names) {
      for (const auto& name : *env.previous_names) {
        if (std::find(known.begin(), known.end(), name) == known.end()) known.push_back(name);
      }
    }
    for (const auto& name : known) {
      auto out = env.shell->run({"advfirewall", "firewall", "delete", "rule", "name=" + name});
      if (out && out->exit_code == 0) ++removed;
    }
    // This entry in errors makes the run incomplete, so the state cannot be Synced even when every
    // rule is written and verified afterwards.
    errors.push_back("rule listing failed (" + listed.error() + "), removed " + std::to_string(removed) + " of " +
                     std::to_string(known.size()) + " known names");
  }

  // Application rules.
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const AppFirewallRule& rule = rules[i];
    auto program = resolve_rule_program(rule.executable_path, env);
    // The stored path has priority. The path of a running process is only a substitute, and it has
    // to pass the same checks.
    if (!program && env.find_process_path) {
      if (auto running = env.find_process_path(rule.process_name)) program = resolve_rule_program(*running, env);
    }
    if (!program) {
      // A skip goes into the notes, not the errors. If the only rule is a Block without a path,
      // nothing is written although there is something to enforce, and the run ends in the FAILED
      // branch below.
      ++skipped;
      notes.push_back("skipped " + rule.process_name + " (no path \xE2\x80\x94 open the app, then Block again)");
      continue;
    }
    const auto write = [&](std::string_view direction, RuleAction action) -> std::expected<void, std::string> {
      // Ask means no rule at all: the cleanup has already dealt with the earlier one, so there is
      // nothing to write, and this counts as success.
      if (action == RuleAction::Ask) return {};
      const std::string name = rule_name(bases[i], direction);
      auto r = add_program_rule(env, name, direction, action, *program);
      if (r) written.push_back(name);
      return r;
    };
    auto result = write("out", rule.outbound);
    // The inbound rule is tried only after the outbound one succeeded. If inbound then fails, the
    // outbound name remains in written and is still verified, but the program is not added to
    // blocked.
    if (result) result = write("in", rule.inbound);
    if (!result) {
      errors.push_back(rule.process_name + ": " + result.error());
      continue;
    }
    notes.push_back(rule.process_name + " out=" + std::string(stored_text(rule.outbound)) +
                    " in=" + std::string(stored_text(rule.inbound)) + " @ " + *program);
    if (rule.outbound == RuleAction::Block || rule.inbound == RuleAction::Block) blocked.push_back(*program);
  }

  // Lockdown.
  bool lockdown_incomplete = false;
  if (settings.mode == FirewallMode::Lockdown) {
    // Counts as incomplete until the path of the running executable is known, because the allow
    // rules cannot be written without it.
    lockdown_incomplete = true;
    auto self = env.current_executable ? env.current_executable()
                                       : std::expected<std::string, std::string>(std::unexpect, "unknown");
    if (!self) {
      errors.push_back("lockdown: " + self.error());
    } else {
      using Step = std::function<std::expected<void, std::string>()>;
      // The order matters because the loop stops at the first failure: both allow rules come
      // before the blocks, so a failed allow step means that this run writes no block-all rule.
      // The lambdas hold references to self and env and must run inside this block.
      const std::pair<std::string_view, Step> steps[] = {
          {kLockdownAllowSelfOut, [&] { return add_program_rule(env, kLockdownAllowSelfOut, "out", RuleAction::Allow, *self); }},
          {kLockdownAllowSelfIn, [&] { return add_program_rule(env, kLockdownAllowSelfIn, "in", RuleAction::Allow, *self); }},
          {kLockdownBlockOut, [&] { return add_block_all_rule(env, kLockdownBlockOut, "out"); }},
          {kLockdownBlockIn, [&] { return add_block_all_rule(env, kLockdownBlockIn, "in"); }},
      };
      lockdown_incomplete = false;
      for (const auto& [name, step] : steps) {
        if (auto r = step(); !r) {
          errors.push_back("lockdown: " + r.error());
          lockdown_incomplete = true;
          break;
        }
        written.emplace_back(name);
      }
    }
  }

  // Connections are cut only after the rules are written, so that a program which reconnects at
  // once meets the new rules.
  for (const auto& program : blocked) {
    if (env.reset_connections) reset += env.reset_connections(program);
  }

  // Each name is looked up afresh after all writes, so a rule that was reported as added but
  // cannot be found ends up in missing.
  for (const auto& name : written) {
    if (rule_exists(env, name)) {
      ++verified;
    } else {
      missing.push_back(name);
    }
  }

  const auto w = static_cast<std::uint32_t>(written.size());
  std::string message = "wrote " + std::to_string(w) + " rule name(s), verified " + std::to_string(verified) + "/" +
                        std::to_string(w) + ", removed ~" + std::to_string(removed) + ", skipped " +
                        std::to_string(skipped);
  if (reset > 0) message += ", reset " + std::to_string(reset) + " TCP conn(s)";
  if (!notes.empty()) message += ". " + join(notes, "; ");
  if (!errors.empty()) message += " ERRORS: " + join(errors, "; ");
  if (!missing.empty()) message += " MISSING AFTER WRITE: " + join(missing, ", ");

  // A run with errors, missing names or an incomplete lockdown did not put
  // the whole policy in place, whatever else it wrote.
  const bool incomplete = !errors.empty() || !missing.empty() || lockdown_incomplete;
  // True for an empty rule list as well. The lockdown mode is not considered here; it has its
  // effect through w and lockdown_incomplete.
  const bool nothing_to_enforce = std::all_of(rules.begin(), rules.end(), [](const AppFirewallRule& r) {
    return r.inbound == RuleAction::Ask && r.outbound == RuleAction::Ask;
  });
  FirewallSyncState state = FirewallSyncState::Synced;
  // No name written and none needed is a success, for example with all rules on Ask. A lockdown
  // that stopped because the executable is unknown also arrives here with w = 0, but as incomplete
  // it gives DryRun.
  if (w == 0 && nothing_to_enforce) {
    state = incomplete ? FirewallSyncState::DryRun : FirewallSyncState::Synced;
  } else if (verified == 0) {
    message += ". FAILED \xE2\x80\x94 Windows Firewall has no Pelvorn rules. Block is NOT active.";
    state = FirewallSyncState::DryRun;
  } else {
    if (!blocked.empty()) message += ". Fully quit and reopen blocked apps if sites still load.";
    state = incomplete ? FirewallSyncState::DryRun : FirewallSyncState::Synced;
  }

  // The message is read by a person (the page, the audit entry and its
  // alert, the log) and carries the rules' names and paths and the tools'
  // errors: it is made visible here, the one place for it, while the
  // firewall was handed the exact paths above.
  message = text::visible(message);
  // Must come after the cleanup, which reads the old list when the rule listing fails.
  if (env.previous_names) *env.previous_names = written;
  log_line(env, "Pelvorn helper: sync done: " + message);
  return {state, message};
}

}  // namespace pelvorn::firewall
