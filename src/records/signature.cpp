/*
 * Turns signature statuses into text and back, both ways using the JSON names as the one list of
 * spellings.
 */
#include "records/signature.hpp"

#include "core/text.hpp"

namespace pelvorn {

std::string_view to_text(SignatureStatus s) { return json::enum_name(s); }

SignatureStatus parse_signature_status(std::string_view s) {
  const std::string lower = text::ascii_lower(s);
  // Unknown is not tried, because the text "unknown" falls through to it anyway.
  for (auto status : {SignatureStatus::Valid, SignatureStatus::Invalid, SignatureStatus::Unsigned,
                      SignatureStatus::Pending}) {
    if (lower == to_text(status)) return status;
  }
  return SignatureStatus::Unknown;
}

}  // namespace pelvorn
