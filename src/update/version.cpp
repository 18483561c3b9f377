/*
 * Reads up to three numbers from a version text and orders two versions by them, major first. When
 * either side has no leading number, the comparison falls back to the trimmed texts.
 */
#include "update/version.hpp"

#include "core/text.hpp"

namespace pelvorn::update {

namespace {

std::optional<std::uint64_t> number(std::string_view piece) {
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Checked before multiplying, so v never wraps: with v at 1844674407370955161 a next digit of
    // 5 still fits, while 6 gives none.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  std::string_view rest = text::trim(text);
  while (!rest.empty() && rest.front() == 'v') rest.remove_prefix(1);
  std::optional<std::uint64_t> pieces[3];
  for (int i = 0; i < 3; ++i) {
    const std::size_t end = rest.find_first_of(".-");
    pieces[i] = number(rest.substr(0, end));
    // Later pieces may fail: "v1.4-rc2" gives 1, 4 and none for "rc2", so it equals 1.4.0.
    if (i == 0 && !pieces[0]) return std::nullopt;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return Version{*pieces[0], pieces[1].value_or(0), pieces[2].value_or(0)};
}

bool is_newer_version(std::string_view latest, std::string_view current) {
  const auto l = parse_version(latest);
  const auto c = parse_version(current);
  if (l && c) return *l > *c;
  return text::trim(latest) != text::trim(current);
}

}  // namespace pelvorn::update
