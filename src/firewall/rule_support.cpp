/*
 * Puts rule texts and executable paths into the forms the firewall sync compares and writes, and
 * cuts the connections of a program. Both sides of a path comparison go through
 * normalize_exe_path; the process ids found that way are then matched with the owner of each IPv4
 * TCP row. The one-argument overload takes its snapshots at the call, and nothing is kept between
 * calls.
 */
#include "firewall/rule_support.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace pelvorn::firewall {

std::string sanitize_rule_name(std::string_view text, std::size_t limit) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size() && out.size() < limit) {
    const std::size_t start = i;
    const char32_t c = text::decode_utf8(text, i);
    // Only a character decoded from one byte can stay, so the cast below loses nothing. "Zoë.exe"
    // gives "Zo__exe": 'ë' and '.' become one underscore each.
    const bool keep = i - start == 1 && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                         (c >= '0' && c <= '9') || c == '-');
    out.push_back(keep ? static_cast<char>(c) : '_');
  }
  return out;
}

std::string take_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  // The index moves by whole decoded characters, so the cut falls between two of them and not
  // inside a UTF-8 sequence.
  for (std::size_t taken = 0; i < text.size() && taken < n; ++taken) text::decode_utf8(text, i);
  return std::string(text.substr(0, i));
}

std::string_view strip_verbatim_prefixes(std::string_view path) {
  constexpr std::string_view prefix = "\\\\?\\";
  while (path.starts_with(prefix)) path.remove_prefix(prefix.size());
  return path;
}

std::string normalize_exe_path(std::string_view path) {
  // Trimming comes first because the prefix is only recognised at the very start: "
  // \\?\C:/Apps/X.EXE" ends as "c:\apps\x.exe".
  std::string out(strip_verbatim_prefixes(text::trim(path)));
  std::replace(out.begin(), out.end(), '/', '\\');
  return text::ascii_lower(out);
}

std::vector<std::uint32_t> pids_for_exe_path(const process::ProcessTable& table, std::string_view target) {
  std::vector<std::uint32_t> pids;
  for (const auto& [pid, entry] : table) {
    if (entry.path && normalize_exe_path(*entry.path) == target) pids.push_back(pid);
  }
  return pids;
}

std::uint32_t reset_app_tcp_connections(std::string_view program, const process::ProcessTable& processes,
                                        platform::NetworkTables& tables, platform::TcpConnectionCutter& cutter) {
  const std::vector<std::uint32_t> pids = pids_for_exe_path(processes, normalize_exe_path(program));
  if (pids.empty()) return 0;
  auto table = tables.read_tcp_table(platform::AddressFamily::ipv4);
  if (!table) return 0;
  std::uint32_t count = 0;
  for (const auto& row : platform::decode_tcp_rows(platform::AddressFamily::ipv4, *table)) {
    // An inclusive range test, which relies on the numeric order of the state constants.
    const bool live = row.state >= platform::tcp_state::syn_sent && row.state <= platform::tcp_state::fin_wait2;
    if (live && std::find(pids.begin(), pids.end(), row.pid) != pids.end() && cutter.cut(row)) ++count;
  }
  return count;
}

std::uint32_t reset_app_tcp_connections(std::string_view program) {
  const auto tables = platform::open_network_tables();
  const auto cutter = platform::system_tcp_cutter();
  return reset_app_tcp_connections(program, process::snapshot_processes(), *tables, *cutter);
}

}  // namespace pelvorn::firewall
