#pragma once
// The outcome of checking an executable's signature, with its JSON form.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_record.hpp"

namespace pelvorn {

// Ordinals are fixed: they index the names below, which are both the JSON
// values and the texts kept in the database.
enum class SignatureStatus { Valid, Invalid, Unsigned, Unknown, Pending };

constexpr auto json_enum(json::Tag<SignatureStatus>) {
  return json::names("valid", "invalid", "unsigned", "unknown", "pending");
}

std::string_view to_text(SignatureStatus s);
// ASCII lower-cased, then exact; any other text (the empty one included)
// reads as Unknown. Never fails.
SignatureStatus parse_signature_status(std::string_view s);

struct SignatureInfo {
  std::string path;
  SignatureStatus status = SignatureStatus::Unknown;
  std::optional<std::string> publisher;
  std::optional<std::string> subject;
  // When it was verified, ms since the Unix epoch; 0 for a pending answer.
  std::int64_t checked_at = 0;
  // The answer came from, or was just written to, the cache.
  bool cached = false;

  bool operator==(const SignatureInfo&) const = default;
};

constexpr auto json_record(json::Tag<SignatureInfo>) {
  return json::record("SignatureInfo", json::field("path", &SignatureInfo::path),
                      json::field("status", &SignatureInfo::status),
                      json::field("publisher", &SignatureInfo::publisher),
                      json::field("subject", &SignatureInfo::subject),
                      json::field("checkedAt", &SignatureInfo::checked_at),
                      json::field("cached", &SignatureInfo::cached));
}

}  // namespace pelvorn
