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

// The members that ConnectionRecord and HistoryRow share, from pid on.
template <class R>
void write_connection_fields(json::Writer& w, const R& r) {
  w.member("pid", r.pid);
  w.member("processName", r.process_name);
  w.member("executablePath", r.executable_path);
  w.member("localIp", r.local_ip);
  w.member("localPort", r.local_port);
  w.member("remoteIp", r.remote_ip);
  w.member("remotePort", r.remote_port);
  w.member("protocol", to_text(r.protocol));
  w.member("direction", to_text(r.direction));
  w.member("bytesSent", r.bytes_sent);
  w.member("bytesReceived", r.bytes_received);
  w.member("domain", r.domain);
  w.member("country", r.country);
  w.member("threatScore", r.threat_score);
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
