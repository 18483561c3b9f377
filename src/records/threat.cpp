/*
 * Writes an assessment as one JSON object in a fixed member order, with its enumerations turned
 * into text first.
 */
#include "records/threat.hpp"

namespace pelvorn {

void write_json(json::Writer& w, const ThreatAssessment& a) {
  w.begin_object();
  w.member("connectionId", a.connection_id);
  w.member("timestamp", a.timestamp);
  w.member("processName", a.process_name);
  w.member("executablePath", a.executable_path);
  w.member("remoteIp", a.remote_ip);
  w.member("remotePort", a.remote_port);
  w.member("protocol", to_text(a.protocol));
  w.member("direction", to_text(a.direction));
  w.member("domain", a.domain);
  w.member("country", a.country);
  w.member("score", a.score);
  w.member("level", json::enum_name(a.level));
  // The key must come directly before the array, which becomes its value; nothing may be written
  // between the two calls.
  w.key("factors");
  write_json(w, a.factors);
  w.member("why", a.why);
  w.end_object();
}

}  // namespace pelvorn
