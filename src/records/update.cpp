/*
 * Writes update check results, reads manifests through the shared JSON records and derives
 * download progress.
 */
#include "records/update.hpp"

namespace pelvorn {

std::string serialize_update_check(const UpdateCheckResult& r) { return to_json(r); }

UpdateProgress make_update_progress(std::uint64_t downloaded, std::optional<std::uint64_t> total) {
  UpdateProgress p{downloaded, total, std::nullopt};
  if (total) {
    // The zero test avoids 0 / 0, a NaN that JSON cannot hold.
    p.percent = *total > 0 ? static_cast<double>(downloaded) / static_cast<double>(*total) * 100.0 : 0.0;
  }
  return p;
}

std::expected<VersionManifest, std::string> parse_version_manifest(std::string_view document) {
  return json::read<VersionManifest>(document);
}

}  // namespace pelvorn
