#pragma once
// The answer of a history export: the document and its suggested file name.

#include <cstdint>
#include <string>

#include "core/json_writer.hpp"

namespace pelvorn {

struct ExportResult {
  std::string filename;  // "pelvorn-history-<unix seconds>.csv" or ".json"
  std::string content;
  std::uint64_t row_count = 0;
  std::string format;  // "csv" or "json": the form actually produced

  bool operator==(const ExportResult&) const = default;
};

void write_json(json::Writer& w, const ExportResult& r);

}  // namespace pelvorn
