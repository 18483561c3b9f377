/*
 * Turns the rows of one history query into a complete CSV or JSON text in memory, along with a
 * file name and a row count. For CSV, the header and each row walk the connection columns through
 * the same visitor, so names and values stay aligned. Overloads chosen by field type turn each
 * value into text, and free text also passes through the quoting step.
 */
#include "storage/history_export.hpp"

#include <string>
#include <tuple>
#include <type_traits>

#include "core/text.hpp"
#include "core/wall_clock.hpp"
#include "storage/snapshot.hpp"

namespace pelvorn::storage {

namespace {

std::string csv_value(const std::string& s) { return csv_field(s); }
// An absent text and an empty one both give an empty cell.
std::string csv_value(const std::optional<std::string>& s) { return s ? csv_field(*s) : std::string(); }
std::string csv_value(Protocol p) { return std::string(to_text(p)); }
std::string csv_value(Direction d) { return std::string(to_text(d)); }
// std::to_string promotes the byte to int, so 8 is written as the digit "8", not as a control
// character.
std::string csv_value(std::optional<std::uint8_t> v) { return v ? std::to_string(*v) : std::string(); }
template <class N>
  requires std::is_integral_v<N>
std::string csv_value(N v) {
  return std::to_string(v);
}

// The export's columns: the history's own, then a connection's values in
// the tables' order, but for the process name, which has always come
// first of them.
template <class Visit>
void for_each_csv_value(Visit&& visit) {
  constexpr const auto& name = std::get<1>(kConnectionFields);
  // Stops the build if the field table is reordered, since the lookup above goes by index.
  static_assert(name.member == &ConnectionValues::process_name);
  visit(name);
  for_each_connection_field([&](const auto& field) {
    // Pointers to members of different types don't compare, so only string fields reach the test;
    // the return skips just this one field, already visited above.
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(field)>, ConnectionField<std::string>>) {
      if (field.member == name.member) return;
    }
    visit(field);
  });
}

std::string csv_header() {
  std::string out = "id,first_seen,last_seen,is_active,hit_count";
  for_each_csv_value([&](const auto& field) {
    out.push_back(',');
    out += field.column;
  });
  return out;
}

// Line feeds go before each row, so no rows gives the header alone and the text never ends in an
// added one. The first five values must keep the order of the literal in csv_header.
std::string csv_document(const std::vector<HistoryRow>& rows) {
  std::string out = csv_header();
  for (const HistoryRow& r : rows) {
    out.push_back('\n');
    out += csv_field(r.id);
    out += ',' + std::to_string(r.first_seen) + ',' + std::to_string(r.last_seen);
    out += r.is_active ? ",true," : ",false,";
    out += std::to_string(r.hit_count);
    for_each_csv_value([&](const auto& field) {
      out.push_back(',');
      out += csv_value(r.*field.member);
    });
  }
  return out;
}

}  // namespace

std::string csv_field(std::string_view s) {
  // A spreadsheet reads a cell that starts with one of these as a formula:
  // a program named "=HYPERLINK(...)" must arrive as text.
  const bool formula_like = !s.empty() && std::string_view("=+-@\t\r").find(s.front()) != std::string_view::npos;
  const std::string_view mark = formula_like ? "'" : "";
  // The mark alone doesn't call for quotes: -a becomes '-a, while =a,b becomes "'=a,b" with the
  // apostrophe inside them.
  if (s.find_first_of(",\"\n\r") == std::string_view::npos) return std::string(mark) + std::string(s);
  std::string out;
  out.reserve(s.size() + 3);
  out.push_back('"');
  out += mark;
  for (char c : s) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

StorageResult<ExportResult> export_history(Storage& store, std::string_view format,
                                           std::optional<std::int64_t> since_ms, std::int64_t limit,
                                           std::int64_t now_seconds) {
  auto rows = query_history(store, {.since_ms = since_ms, .limit = limit});
  if (!rows) return std::unexpected(rows.error());

  ExportResult result;
  result.row_count = rows->size();
  // A time before 1970 is named 0.
  const std::string stem = "pelvorn-history-" + std::to_string(now_seconds < 0 ? 0 : now_seconds);
  if (text::ascii_lower(format) == "csv") {
    result.content = csv_document(*rows);
    result.filename = stem + ".csv";
    result.format = "csv";
  } else {
    result.content = to_json(*rows, json::Style::Indented);
    result.filename = stem + ".json";
    // Reports the format written, not the one asked for: "xml" comes back as "json".
    result.format = "json";
  }
  return result;
}

StorageResult<ExportResult> export_history(Storage& store, std::string_view format,
                                           std::optional<std::int64_t> since_ms, std::int64_t limit) {
  return export_history(store, format, since_ms, limit, wall_clock_ms() / 1000);
}

}  // namespace pelvorn::storage
