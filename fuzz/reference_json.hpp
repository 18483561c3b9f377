#pragma once
// nlohmann-json as the reference reading of a JSON document.

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

struct ReferenceJson {
  std::optional<nlohmann::json> value;
  // Refused only for a number beyond double's range ("number overflow"),
  // which nlohmann-json refuses wherever it stands, and which a reader that
  // skips the member holding it rightly accepts.
  bool number_overflow = false;
};

inline ReferenceJson read_reference(std::string_view doc) {
  try {
    return {nlohmann::json::parse(doc), false};
  } catch (const nlohmann::json::exception& e) {
    return {std::nullopt, std::string_view(e.what()).find("number overflow") != std::string_view::npos};
  }
}
