#include "firewall/rule_support.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace pelvorn::firewall {

std::string sanitize_rule_name(std::string_view text, std::size_t limit) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size() && out.size() < limit) {
    const std::size_t start = i;
    const char32_t c = text::decode_utf8(text, i);
    const bool keep = i - start == 1 && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                         (c >= '0' && c <= '9') || c == '-');
    out.push_back(keep ? static_cast<char>(c) : '_');
  }
  return out;
}

std::string take_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t taken = 0; i < text.size() && taken < n; ++taken) text::decode_utf8(text, i);
  return std::string(text.substr(0, i));
}

std::string_view strip_verbatim_prefixes(std::string_view path) {
  constexpr std::string_view prefix = "\\\\?\\";
  while (path.starts_with(prefix)) path.remove_prefix(prefix.size());
  return path;
}

std::string normalize_exe_path(std::string_view path) {
  std::string out(strip_verbatim_prefixes(text::trim(path)));
  std::replace(out.begin(), out.end(), '/', '\\');
  return text::ascii_lower(out);
}

}  // namespace pelvorn::firewall
