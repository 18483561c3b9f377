#pragma once
// Rule names, program paths and the connection reset used by the firewall
// sync engine.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelvorn::firewall {

// The first `limit` characters of text, each mapped to one ASCII character:
// A-Z, a-z, 0-9 and '-' stay, everything else becomes '_'.
std::string sanitize_rule_name(std::string_view text, std::size_t limit);

// The first n characters (code points) of text, or all of it.
std::string take_chars(std::string_view text, std::size_t n);

// Comparison key of an executable path: trimmed, without leading "\\?\"
// prefixes, '/' turned into '\', ASCII letters lower-cased.
std::string normalize_exe_path(std::string_view path);

// Removes every leading repetition of "\\?\".
std::string_view strip_verbatim_prefixes(std::string_view path);

}  // namespace pelvorn::firewall
