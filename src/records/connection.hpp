#pragma once
// One live connection and one connection-history row, with their text and
// JSON forms.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_writer.hpp"

namespace pelvorn {

enum class Protocol { TCP, UDP, ICMP, OTHER };
enum class Direction { inbound, outbound };

std::string_view to_text(Protocol p);
std::string_view to_text(Direction d);
// ASCII upper-cased, then exact: "TCP", "UDP", "ICMP"; anything else OTHER.
Protocol parse_protocol(std::string_view s);
// ASCII lower-cased, then exact: "inbound"; anything else outbound.
Direction parse_direction(std::string_view s);

struct ConnectionRecord {
  std::string id;
  std::int64_t timestamp = 0;
  std::uint32_t pid = 0;
  std::string process_name;
  std::optional<std::string> executable_path;
  std::string local_ip;
  std::uint16_t local_port = 0;
  std::string remote_ip;
  std::uint16_t remote_port = 0;
  Protocol protocol = Protocol::TCP;
  Direction direction = Direction::outbound;
  std::uint64_t bytes_sent = 0;
  std::uint64_t bytes_received = 0;
  std::optional<std::string> domain;
  std::optional<std::string> country;
  std::optional<std::uint8_t> threat_score;

  bool operator==(const ConnectionRecord&) const = default;
};

struct HistoryRow {
  std::string id;
  std::int64_t first_seen = 0;
  std::int64_t last_seen = 0;
  bool is_active = false;
  std::uint32_t hit_count = 0;
  std::uint32_t pid = 0;
  std::string process_name;
  std::optional<std::string> executable_path;
  std::string local_ip;
  std::uint16_t local_port = 0;
  std::string remote_ip;
  std::uint16_t remote_port = 0;
  Protocol protocol = Protocol::TCP;
  Direction direction = Direction::outbound;
  std::uint64_t bytes_sent = 0;
  std::uint64_t bytes_received = 0;
  std::optional<std::string> domain;
  std::optional<std::string> country;
  std::optional<std::uint8_t> threat_score;

  bool operator==(const HistoryRow&) const = default;
};

// Compact or indented, as the writer's style says.
void write_json(json::Writer& w, const ConnectionRecord& r);
void write_json(json::Writer& w, const HistoryRow& r);

}  // namespace pelvorn
