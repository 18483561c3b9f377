#pragma once
// Plain records for tests that need some connection or alert, not a
// particular one.

#include <cstdint>
#include <string>
#include <vector>

#include "records/alerts.hpp"
#include "records/connection.hpp"

namespace pelvorn::storage {

inline ConnectionRecord plain_connection(std::string id, std::int64_t ts) {
  ConnectionRecord r;
  r.id = std::move(id);
  r.timestamp = ts;
  r.pid = 7;
  r.process_name = "app.exe";
  r.local_ip = "10.0.0.2";
  r.local_port = 50000;
  r.remote_ip = "203.0.113.5";
  r.remote_port = 443;
  r.domain = r.id + ".example";
  return r;
}

// Connections "c0", "c1", ... all seen at `ts`.
inline std::vector<ConnectionRecord> plain_connections(std::int64_t ts, int n = 40) {
  std::vector<ConnectionRecord> records;
  for (int i = 0; i < n; ++i) records.push_back(plain_connection("c" + std::to_string(i), ts));
  return records;
}

inline SecurityAlert plain_alert(std::string id) {
  SecurityAlert a;
  a.id = std::move(id);
  a.timestamp = 5;
  a.title = "New connection";
  a.detail = "detail";
  return a;
}

}  // namespace pelvorn::storage
