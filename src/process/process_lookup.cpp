/*
 * Answers which program a process id belongs to and where a running program's file lies. Listings
 * from the platform layer become a table keyed by process id, which process_info_for_pid reads and
 * find_process_path searches by name. Nothing is kept between calls.
 */
#include "process/process_lookup.hpp"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "core/text.hpp"
#include "platform/paths.hpp"

namespace pelvorn::process {

ProcessTable make_process_table(std::vector<platform::ProcessListing> listing) {
  ProcessTable table;
  table.reserve(listing.size());
  for (auto& p : listing) {
    table.insert_or_assign(p.pid, ProcessEntry{std::move(p.name), std::move(p.path)});
  }
  return table;
}

ProcessTable snapshot_processes() { return make_process_table(platform::list_processes()); }

ProcessTable snapshot_processes(std::span<const std::uint32_t> pids) {
  return make_process_table(platform::list_processes(pids));
}

ProcessEntry process_info_for_pid(const ProcessTable& table, std::uint32_t pid) {
  // Comes before the lookup, so a table entry for pid 0 has no effect.
  if (pid == 0) return {"System", std::nullopt};
  if (const auto it = table.find(pid); it != table.end()) return it->second;
  return {"pid:" + std::to_string(pid), std::nullopt};
}

namespace {

// The file's metadata can be read (links followed): it still exists.
bool file_reachable(const std::string& path) {
  std::error_code ec;
  const auto st = std::filesystem::status(platform::path_from_utf8(path), ec);
  // The error_code form of status does not throw; an error and a "not found" status both give
  // false.
  return !ec && std::filesystem::exists(st);
}

}  // namespace

std::optional<std::string> find_process_path(std::string_view image_name,
                                             const std::function<ProcessTable()>& snapshot) {
  const std::string wanted = text::ascii_lower(text::trim(image_name));
  if (wanted.empty()) return std::nullopt;
  const std::string with_exe = wanted.ends_with(".exe") ? wanted : wanted + ".exe";
  // With several matches, the table's unspecified order decides which one is returned. Entries
  // without a path are skipped, so another process of the same name can still answer.
  for (const auto& [pid, entry] : snapshot()) {
    if (!entry.path) continue;
    const std::string name = text::ascii_lower(entry.name);
    if (name != wanted && name != with_exe) continue;
    if (file_reachable(*entry.path)) return entry.path;
  }
  return std::nullopt;
}

std::optional<std::string> find_process_path(std::string_view image_name) {
  return find_process_path(image_name, [] { return snapshot_processes(); });
}

}  // namespace pelvorn::process
