#pragma once
// One snapshot of the machine's network endpoints: the TCP connections that
// matter and every UDP endpoint, each labelled with its process, as
// connection records with stable ids, sorted and free of duplicate ids.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "platform/network_tables.hpp"
#include "process/process_lookup.hpp"
#include "records/connection.hpp"

namespace pelvorn::monitor {

using CollectResult = std::expected<std::vector<ConnectionRecord>, std::string>;

// The machine's endpoints now: the clock read once, one process snapshot,
// the system's tables.
CollectResult collect_live_connections();

// The same from given sources. Tables are read in the order TCP IPv4, TCP
// IPv6, UDP IPv4, UDP IPv6; the first failing read ends the collection
// with its error text. Kept TCP states: LISTEN (remote set to the
// unspecified address and port 0, inbound), SYN_SENT and ESTABLISHED
// (inbound when the remote address is unspecified or its port 0, else
// outbound). UDP endpoints have remote "*" and port 0 and are outbound.
// Records are stably sorted by process name (byte-wise) and remote port;
// of records with the same id only the first stays. Every record carries
// `now` and no byte counts, domain, country or threat score.
//
// The process table is taken before the tables are read, so an owner that
// started in between is missing from it: when the tables name such a pid,
// `snapshot_again` is called once for a table taken after them, which names
// every pid the first one lacked.
CollectResult collect_live_connections(std::int64_t now, const process::ProcessTable& processes,
                                       platform::NetworkTables& tables,
                                       const std::function<process::ProcessTable()>& snapshot_again = {});

// A record whose id is the protocol, "-", local address and ":" port, "-",
// remote address and ":" port, "-" and the pid, as in
// "TCP-0.0.0.0:445-0.0.0.0:0-4".
ConnectionRecord connection_key(std::int64_t timestamp, std::uint32_t pid, process::ProcessEntry owner,
                                Protocol protocol, Direction direction, std::string local_ip,
                                std::uint16_t local_port, std::string remote_ip, std::uint16_t remote_port);

// Dotted quad for IPv4; for IPv6 the RFC 5952 form (lower-case groups
// without leading zeros, the first longest run of two or more zero groups
// as "::"), and "::ffff:" with the dotted quad for IPv4-mapped addresses.
// No scope and no brackets.
std::string address_text(const platform::IpAddress& address);

}  // namespace pelvorn::monitor
