/*
 * Converts the firewall enumerations to their stored texts and back, and builds the key that
 * identifies an application's rule. The two directions must agree on each spelling: a text changed
 * on one side alone would read back as the fallback value.
 */
#include "records/firewall.hpp"

#include "core/text.hpp"

namespace pelvorn {

std::string_view stored_text(RuleAction a) {
  switch (a) {
    case RuleAction::Allow: return "allow";
    case RuleAction::Block: return "block";
    case RuleAction::Ask: return "ask";
  }
  return "ask";
}

std::string_view stored_text(FirewallMode m) {
  switch (m) {
    case FirewallMode::AllowAll: return "allow_all";
    case FirewallMode::ClickToBlock: return "click_to_block";
    case FirewallMode::AskToConnect: return "ask_to_connect";
    case FirewallMode::Lockdown: return "lockdown";
  }
  return "allow_all";
}

std::string_view stored_text(FirewallProfile p) {
  switch (p) {
    case FirewallProfile::Home: return "home";
    case FirewallProfile::Public: return "public";
    case FirewallProfile::Lockdown: return "lockdown";
  }
  return "home";
}

RuleAction rule_action_from_stored(std::string_view s) {
  if (s == "allow") return RuleAction::Allow;
  if (s == "block") return RuleAction::Block;
  return RuleAction::Ask;
}

FirewallMode firewall_mode_from_stored(std::optional<std::string_view> s) {
  // An empty optional never equals a text, so an absent setting fails all three tests and ends at
  // AllowAll.
  if (s == "click_to_block") return FirewallMode::ClickToBlock;
  if (s == "ask_to_connect") return FirewallMode::AskToConnect;
  if (s == "lockdown") return FirewallMode::Lockdown;
  return FirewallMode::AllowAll;
}

FirewallProfile firewall_profile_from_stored(std::optional<std::string_view> s) {
  if (s == "public") return FirewallProfile::Public;
  if (s == "lockdown") return FirewallProfile::Lockdown;
  return FirewallProfile::Home;
}

std::string firewall_app_key(std::string_view process_name, std::optional<std::string_view> executable_path) {
  // An empty path counts as none, or all such applications would share the key "path:". The
  // prefixes keep paths and names apart: "C:\App.exe" gives "path:c:\app.exe", while "App.exe"
  // without a path gives "proc:app.exe".
  if (executable_path && !executable_path->empty()) return "path:" + text::ascii_lower(*executable_path);
  return "proc:" + text::ascii_lower(process_name);
}

}  // namespace pelvorn
