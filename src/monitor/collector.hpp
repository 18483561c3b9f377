#pragma once
// One snapshot of the machine's network endpoints: the TCP connections that
// matter and every UDP endpoint, each labelled with its process, as
// connection records with stable ids, sorted and free of duplicate ids.

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/network_tables.hpp"
#include "process/process_lookup.hpp"
#include "records/connection.hpp"

namespace pelvorn::monitor {

using CollectResult = std::expected<std::vector<ConnectionRecord>, std::string>;

// The entries of the processes with these ids that run now; an id that
// does not run is left out. `process::snapshot_processes` is one.
using ProcessLookup = std::function<process::ProcessTable(std::span<const std::uint32_t> pids)>;

// The machine's endpoints now: the clock read once, the system's tables,
// their owners looked up in the system.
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
// The owners are looked up once, after every table has been read, for the
// distinct non-zero pids the tables name: so an owner that started while
// they were read is named too, and the lookup costs what the owners cost,
// not what every running process does. A pid the lookup leaves out is
// named "pid:" and its id; pid 0 is "System" and never asked for.
CollectResult collect_live_connections(std::int64_t now, platform::NetworkTables& tables,
                                       const ProcessLookup& owners);

// A record whose id is the protocol, "-", local address and ":" port, "-",
// remote address and ":" port, "-" and the pid, as in
// "TCP-0.0.0.0:445-0.0.0.0:0-4".
ConnectionRecord connection_record(std::int64_t timestamp, std::uint32_t pid, process::ProcessEntry owner,
                                   Protocol protocol, Direction direction, std::string local_ip,
                                   std::uint16_t local_port, std::string remote_ip, std::uint16_t remote_port);

// Dotted quad for IPv4; for IPv6 the RFC 5952 form (lower-case groups
// without leading zeros, the first longest run of two or more zero groups
// as "::"), and "::ffff:" with the dotted quad for IPv4-mapped addresses.
// No scope and no brackets.
std::string address_text(const platform::IpAddress& address);

}  // namespace pelvorn::monitor
