/*
 * Writes traffic samples, the traffic summary, the retention settings and the retention result as
 * JSON objects. Each overload closes the object it opens, so the writer ends at the level where it
 * began.
 */
#include "records/traffic.hpp"

namespace pelvorn {

void write_json(json::Writer& w, const TrafficSample& s) {
  w.begin_object();
  w.member("timestamp", s.timestamp);
  w.member("downloadBps", s.download_bps);
  w.member("uploadBps", s.upload_bps);
  w.end_object();
}

// Uses the same keys for the two rates as a sample does, so a reader can treat them alike in both
// forms.
void write_json(json::Writer& w, const TrafficSummary& s) {
  w.begin_object();
  w.member("downloadBps", s.download_bps);
  w.member("uploadBps", s.upload_bps);
  w.member("sessionDownloadBytes", s.session_download_bytes);
  w.member("sessionUploadBytes", s.session_upload_bytes);
  w.member("sampleCount", s.sample_count);
  w.member("liveSampler", s.live_sampler);
  w.member("lastSample", s.last_sample);
  w.end_object();
}

void write_json(json::Writer& w, const RetentionSettings& s) {
  w.begin_object();
  w.member("historyRetentionDays", s.history_retention_days);
  w.member("trafficRetentionDays", s.traffic_retention_days);
  w.end_object();
}

// Reports deleted and remaining numbers separately for history and traffic; they are taken from
// the result as they are, not counted here.
void write_json(json::Writer& w, const RetentionResult& r) {
  w.begin_object();
  w.member("historyDeleted", r.history_deleted);
  w.member("trafficDeleted", r.traffic_deleted);
  w.member("historyRemaining", r.history_remaining);
  w.member("trafficRemaining", r.traffic_remaining);
  w.end_object();
}

}  // namespace pelvorn
