#pragma once
// Rule names, program paths and the connection reset used by the firewall
// sync engine.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/network_tables.hpp"
#include "platform/tcp_reset.hpp"
#include "process/process_lookup.hpp"

namespace pelvorn::firewall {

// The first `limit` characters of text, each mapped to one ASCII character:
// A-Z, a-z, 0-9 and '-' stay, everything else becomes '_'.
std::string sanitize_rule_name(std::string_view text, std::size_t limit);

// The first n characters (code points) of text, or all of it.
std::string take_chars(std::string_view text, std::size_t n);

// Comparison key of an executable path: trimmed, without leading "\\?\"
// prefixes, '/' turned into '\', ASCII letters lower-cased.
std::string normalize_exe_path(std::string_view path);

// Removes every leading repetition of "\\?\".
std::string_view strip_verbatim_prefixes(std::string_view path);

// Ids of the processes whose executable path has the key `target` (made by
// normalize_exe_path); processes without a path never match.
std::vector<std::uint32_t> pids_for_exe_path(const process::ProcessTable& table, std::string_view target);

// Cuts the live IPv4 TCP connections (SYN_SENT to FIN_WAIT2) of every
// process running `program`; returns how many the system reports cut.
// Never fails: every failure only lowers the count.
std::uint32_t reset_app_tcp_connections(std::string_view program, const process::ProcessTable& processes,
                                        platform::NetworkTables& tables, platform::TcpConnectionCutter& cutter);
// The same on this machine, with a fresh process and connection snapshot.
std::uint32_t reset_app_tcp_connections(std::string_view program);

}  // namespace pelvorn::firewall
