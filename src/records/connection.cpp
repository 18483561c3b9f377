/*
 * Turns protocols and directions into text and back, and writes live records and history rows as
 * JSON objects. Both writers put their own id and time members first, then leave the shared values
 * to write_connection_fields, which walks kConnectionFields, so a value added to that list appears
 * in both forms.
 */
#include "records/connection.hpp"

#include "core/text.hpp"

namespace pelvorn {

std::string_view to_text(Protocol p) {
  switch (p) {
    case Protocol::TCP: return "TCP";
    case Protocol::UDP: return "UDP";
    case Protocol::ICMP: return "ICMP";
    case Protocol::OTHER: return "OTHER";
  }
  // Reached only by a value outside the enumerators; with no default case, compilers can warn when
  // a new enumerator is left out.
  return "OTHER";
}

std::string_view to_text(Direction d) { return d == Direction::inbound ? "inbound" : "outbound"; }

Protocol parse_protocol(std::string_view s) {
  const std::string up = text::ascii_upper(s);
  if (up == "TCP") return Protocol::TCP;
  if (up == "UDP") return Protocol::UDP;
  if (up == "ICMP") return Protocol::ICMP;
  return Protocol::OTHER;
}

Direction parse_direction(std::string_view s) {
  return text::ascii_lower(s) == "inbound" ? Direction::inbound : Direction::outbound;
}

namespace {

// Passes a value through by reference, without a copy. For Protocol and Direction the plain
// overloads below match equally well and win over the template.
template <class T>
const T& json_value(const T& v) {
  return v;
}
std::string_view json_value(Protocol p) { return to_text(p); }
std::string_view json_value(Direction d) { return to_text(d); }

void write_connection_fields(json::Writer& w, const ConnectionValues& r) {
  for_each_connection_field([&](const auto& field) { w.member(field.json_key, json_value(r.*field.member)); });
}

}  // namespace

void write_json(json::Writer& w, const ConnectionRecord& r) {
  w.begin_object();
  w.member("id", r.id);
  w.member("timestamp", r.timestamp);
  write_connection_fields(w, r);
  w.end_object();
}

void write_json(json::Writer& w, const HistoryRow& r) {
  w.begin_object();
  w.member("id", r.id);
  w.member("firstSeen", r.first_seen);
  w.member("lastSeen", r.last_seen);
  w.member("isActive", r.is_active);
  w.member("hitCount", r.hit_count);
  write_connection_fields(w, r);
  w.end_object();
}

}  // namespace pelvorn
