#pragma once
// One live connection and one connection-history row, with their text and
// JSON forms.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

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

// What a connection is, apart from its id and times: the values a live
// record and its history row share, and the steady check compares.
struct ConnectionValues {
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

  bool operator==(const ConnectionValues&) const = default;
};

// One value of a connection: its column in the store's tables (and the
// export's CSV header) and its key in the JSON forms.
template <class T>
struct ConnectionField {
  std::string_view column;
  std::string_view json_key;
  T ConnectionValues::*member;
};

// Every value of a connection, in the tables' column order. The JSON
// forms, the store's statements, its reads and the CSV export are all
// made from this list.
inline constexpr auto kConnectionFields = std::tuple{
    ConnectionField<std::uint32_t>{"pid", "pid", &ConnectionValues::pid},
    ConnectionField<std::string>{"process_name", "processName", &ConnectionValues::process_name},
    ConnectionField<std::optional<std::string>>{"executable_path", "executablePath", &ConnectionValues::executable_path},
    ConnectionField<std::string>{"local_ip", "localIp", &ConnectionValues::local_ip},
    ConnectionField<std::uint16_t>{"local_port", "localPort", &ConnectionValues::local_port},
    ConnectionField<std::string>{"remote_ip", "remoteIp", &ConnectionValues::remote_ip},
    ConnectionField<std::uint16_t>{"remote_port", "remotePort", &ConnectionValues::remote_port},
    ConnectionField<Protocol>{"protocol", "protocol", &ConnectionValues::protocol},
    ConnectionField<Direction>{"direction", "direction", &ConnectionValues::direction},
    ConnectionField<std::uint64_t>{"bytes_sent", "bytesSent", &ConnectionValues::bytes_sent},
    ConnectionField<std::uint64_t>{"bytes_received", "bytesReceived", &ConnectionValues::bytes_received},
    ConnectionField<std::optional<std::string>>{"domain", "domain", &ConnectionValues::domain},
    ConnectionField<std::optional<std::string>>{"country", "country", &ConnectionValues::country},
    ConnectionField<std::optional<std::uint8_t>>{"threat_score", "threatScore", &ConnectionValues::threat_score},
};

inline constexpr std::size_t kConnectionFieldCount = std::tuple_size_v<decltype(kConnectionFields)>;

// Calls visit(field) for every field of kConnectionFields, in its order.
template <class Visit>
constexpr void for_each_connection_field(Visit&& visit) {
  std::apply([&](const auto&... field) { (visit(field), ...); }, kConnectionFields);
}

// The live connection: its id, the time of the pass that saw it, its values.
struct ConnectionRecord : ConnectionValues {
  std::string id;
  std::int64_t timestamp = 0;

  bool operator==(const ConnectionRecord&) const = default;
};

// A connection's history row: its id, when it was first and last seen,
// whether the last pass saw it and how many passes did, the values it was
// last seen with.
struct HistoryRow : ConnectionValues {
  std::string id;
  std::int64_t first_seen = 0;
  std::int64_t last_seen = 0;
  bool is_active = false;
  std::uint32_t hit_count = 0;

  bool operator==(const HistoryRow&) const = default;
};

// Compact or indented, as the writer's style says.
void write_json(json::Writer& w, const ConnectionRecord& r);
void write_json(json::Writer& w, const HistoryRow& r);

}  // namespace pelvorn
