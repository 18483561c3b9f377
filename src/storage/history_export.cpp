#include "storage/history_export.hpp"

#include "core/text.hpp"
#include "core/wall_clock.hpp"
#include "storage/snapshot.hpp"

namespace pelvorn::storage {

namespace {

constexpr std::string_view kCsvHeader =
    "id,first_seen,last_seen,is_active,hit_count,process_name,pid,executable_path,local_ip,local_port,remote_ip,"
    "remote_port,protocol,direction,bytes_sent,bytes_received,domain,country,threat_score";

void append_field(std::string& out, std::string_view s) {
  out += csv_field(s);
  out.push_back(',');
}

void append_optional_field(std::string& out, const std::optional<std::string>& s) {
  if (s) out += csv_field(*s);
  out.push_back(',');
}

template <class N>
void append_number(std::string& out, N v) {
  out += std::to_string(v);
  out.push_back(',');
}

std::string csv_document(const std::vector<HistoryRow>& rows) {
  std::string out(kCsvHeader);
  for (const HistoryRow& r : rows) {
    out.push_back('\n');
    append_field(out, r.id);
    append_number(out, r.first_seen);
    append_number(out, r.last_seen);
    out += r.is_active ? "true," : "false,";
    append_number(out, r.hit_count);
    append_field(out, r.process_name);
    append_number(out, r.pid);
    append_optional_field(out, r.executable_path);
    append_field(out, r.local_ip);
    append_number(out, r.local_port);
    append_field(out, r.remote_ip);
    append_number(out, r.remote_port);
    append_field(out, to_text(r.protocol));
    append_field(out, to_text(r.direction));
    append_number(out, r.bytes_sent);
    append_number(out, r.bytes_received);
    append_optional_field(out, r.domain);
    append_optional_field(out, r.country);
    if (r.threat_score) out += std::to_string(*r.threat_score);
  }
  return out;
}

}  // namespace

std::string csv_field(std::string_view s) {
  // A spreadsheet reads a cell that starts with one of these as a formula:
  // a program named "=HYPERLINK(...)" must arrive as text.
  const bool formula_like = !s.empty() && std::string_view("=+-@\t\r").find(s.front()) != std::string_view::npos;
  const std::string_view mark = formula_like ? "'" : "";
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
  const std::string stem = "pelvorn-history-" + std::to_string(now_seconds < 0 ? 0 : now_seconds);
  if (text::ascii_lower(format) == "csv") {
    result.content = csv_document(*rows);
    result.filename = stem + ".csv";
    result.format = "csv";
  } else {
    result.content = to_json(*rows, json::Style::Indented);
    result.filename = stem + ".json";
    result.format = "json";
  }
  return result;
}

StorageResult<ExportResult> export_history(Storage& store, std::string_view format,
                                           std::optional<std::int64_t> since_ms, std::int64_t limit) {
  return export_history(store, format, since_ms, limit, wall_clock_ms() / 1000);
}

}  // namespace pelvorn::storage
