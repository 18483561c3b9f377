#pragma once
// The fixed configuration `pelvorn` hands to the webview shell: identity,
// the main window, the permission table of the shell's own commands, the
// embedded web assets and the default window icon. Settled at build time.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pelvorn/version.hpp"
#include "shell/shell.hpp"

namespace pelvorn::app {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

// "major.minor.patch", each a decimal number without leading zeros, with an
// optional "-pre-release" and "+build" part (checked for allowed characters,
// not kept). None for any other text.
constexpr std::optional<SemanticVersion> parse_semantic_version(std::string_view s) {
  SemanticVersion v;
  std::uint64_t* parts[3] = {&v.major, &v.minor, &v.patch};
  std::size_t i = 0;
  for (int p = 0; p < 3; ++p) {
    if (p > 0) {
      if (i >= s.size() || s[i] != '.') return std::nullopt;
      ++i;
    }
    const std::size_t start = i;
    std::uint64_t n = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      const std::uint64_t digit = static_cast<std::uint64_t>(s[i] - '0');
      if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
      n = n * 10 + digit;
      ++i;
    }
    if (i == start || (i - start > 1 && s[start] == '0')) return std::nullopt;
    *parts[p] = n;
  }
  auto ident_chars = [&](std::size_t from) {
    if (from >= s.size()) return false;
    bool empty_part = true;
    for (std::size_t k = from; k < s.size() && s[k] != '+'; ++k) {
      const char c = s[k];
      if (c == '.') {
        if (empty_part) return false;
        empty_part = true;
      } else if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-') {
        empty_part = false;
      } else {
        return false;
      }
    }
    return !empty_part;
  };
  if (i < s.size() && s[i] == '-') {
    if (!ident_chars(i + 1)) return std::nullopt;
    while (i < s.size() && s[i] != '+') ++i;
  }
  if (i < s.size() && s[i] == '+') {
    if (!ident_chars(i + 1) || s.find('+', i + 1) != std::string_view::npos) return std::nullopt;
    i = s.size();
  }
  if (i != s.size()) return std::nullopt;
  return v;
}

inline constexpr std::string_view kProductName = "Pelvorn";
inline constexpr std::string_view kPackageName = "pelvorn";
inline constexpr std::string_view kVersion = kVersionText;
inline constexpr std::string_view kIdentifier = "com.pelvorn.app";
inline constexpr std::string_view kDescription = "Pelvorn network visibility, firewall, and threat analysis";
static_assert(parse_semantic_version(kVersion).has_value(), "the program version must be a semantic version");

// Development builds load the page from here instead of the embedded assets.
inline constexpr std::string_view kDevelopmentUrl = "http://localhost:1420/";

struct AppContext {
  std::string product_name;
  std::string package_name;
  std::string version_text;
  SemanticVersion version;
  std::string identifier;
  std::string description;
  platform::WindowDefinition main_window;
  platform::PermissionTable permissions;
  std::span<const platform::EmbeddedAsset> assets;
  std::optional<platform::Icon> default_icon;
  std::string content_security_policy;
  std::vector<std::string> bundle_icons;
  std::vector<std::string> external_binaries;
};

// The twelve window labels every shell-command entry allows.
std::span<const std::string_view> permitted_window_labels();
// The allowed shell command keys, "plugin:" + family + "|" + command.
std::vector<std::string> allowed_shell_commands();

platform::WindowDefinition main_window_definition();
platform::PermissionTable build_permission_table();
// The program's 32 x 32 RGBA icon.
platform::Icon default_window_icon();
// The page's content security policy: scripts only from the app's own
// pages, no inline or remote script.
std::string content_security_policy();

// The compiled web interface (empty in builds without the shell).
std::span<const platform::EmbeddedAsset> embedded_assets();

AppContext build_context();

}  // namespace pelvorn::app
