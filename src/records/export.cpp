/*
 * Writes an export result as one JSON object, the whole document being its content member.
 */
#include "records/export.hpp"

namespace pelvorn {

void write_json(json::Writer& w, const ExportResult& r) {
  w.begin_object();
  w.member("filename", r.filename);
  w.member("content", r.content);
  w.member("rowCount", r.row_count);
  w.member("format", r.format);
  w.end_object();
}

}  // namespace pelvorn
