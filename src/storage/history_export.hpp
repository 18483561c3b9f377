#pragma once
// Export of the connection history as a CSV or an indented JSON document.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/export.hpp"
#include "storage/storage.hpp"

namespace pelvorn::storage {

// "csv" in any letter case gives CSV; every other format text gives JSON.
// Rows are those of query_history with only `since` and `limit` applied,
// latest last_seen first. `now_seconds` names the file.
StorageResult<ExportResult> export_history(Storage& store, std::string_view format,
                                           std::optional<std::int64_t> since_ms, std::int64_t limit,
                                           std::int64_t now_seconds);
// The same, named after the system clock.
StorageResult<ExportResult> export_history(Storage& store, std::string_view format,
                                           std::optional<std::int64_t> since_ms, std::int64_t limit);

// The text unchanged, or, when it holds a comma, a double quote, a line feed
// or a carriage return, enclosed in double quotes with each quote doubled.
// A text that begins with "=", "+", "-", "@", a tab or a carriage return
// gets an apostrophe in front, so that a spreadsheet shows it as text
// instead of running it as a formula.
std::string csv_field(std::string_view s);

}  // namespace pelvorn::storage
