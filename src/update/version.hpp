#pragma once
// Version texts: reading "1.2.3" (and its looser forms) as numbers, and
// deciding whether one version is newer than another.

#include <cstdint>
#include <optional>
#include <string_view>

namespace pelvorn::update {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  auto operator<=>(const Version&) const = default;
};

// Blanks around the text and leading lower-case "v"s are ignored; the rest
// is split at "." and "-". The first piece must be a decimal number (an
// optional "+" before it); the second and third count 0 when missing or not
// numbers; later pieces are ignored. None when the first piece is no number.
std::optional<Version> parse_version(std::string_view text);

// Numerically greater when both are versions; otherwise the trimmed texts
// are compared, and any difference counts as newer.
bool is_newer_version(std::string_view latest, std::string_view current);

}  // namespace pelvorn::update
