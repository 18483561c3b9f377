#include "records/update.hpp"

namespace pelvorn {

std::string serialize_update_check(const UpdateCheckResult& r) { return to_json(r); }

std::expected<VersionManifest, std::string> parse_version_manifest(std::string_view document) {
  return json::read<VersionManifest>(document);
}

}  // namespace pelvorn
