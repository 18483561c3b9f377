#pragma once
// The update check's answer and the update manifest ("version.json") with
// its strict reader.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_record.hpp"

namespace pelvorn {

struct UpdateCheckResult {
  bool update_available = false;
  // Only ever true together with update_available.
  bool force_update = false;
  std::string current_version;
  std::optional<std::string> latest_version;
  std::optional<std::string> download_url;
  std::optional<std::string> notes;
  std::optional<std::string> published_at;
  std::optional<std::string> sha256;
  bool check_ok = false;
  std::optional<std::string> error;

  bool operator==(const UpdateCheckResult&) const = default;
};

constexpr auto json_record(json::Tag<UpdateCheckResult>) {
  return json::record("UpdateCheckResult", json::field("updateAvailable", &UpdateCheckResult::update_available),
                      json::field("forceUpdate", &UpdateCheckResult::force_update),
                      json::field("currentVersion", &UpdateCheckResult::current_version),
                      json::field("latestVersion", &UpdateCheckResult::latest_version),
                      json::field("downloadUrl", &UpdateCheckResult::download_url),
                      json::field("notes", &UpdateCheckResult::notes),
                      json::field("publishedAt", &UpdateCheckResult::published_at),
                      json::field("sha256", &UpdateCheckResult::sha256),
                      json::field("checkOk", &UpdateCheckResult::check_ok),
                      json::field("error", &UpdateCheckResult::error));
}

std::string serialize_update_check(const UpdateCheckResult& r);

struct VersionManifest {
  std::string version;
  std::string download_url;
  std::string notes;
  std::optional<std::string> sha256;
  std::optional<std::string> published_at;
  // A manifest that does not say reads as an update that is not forced.
  bool force_update = false;

  bool operator==(const VersionManifest&) const = default;
};

// Only "version" is required; the other members may be left out of the
// object or off the end of the array form. sha256 and publishedAt may be
// null, the others must have their own JSON type.
constexpr auto json_record(json::Tag<VersionManifest>) {
  return json::record("VersionManifest", json::field("version", &VersionManifest::version),
                      json::field("downloadUrl", &VersionManifest::download_url).or_default(),
                      json::field("notes", &VersionManifest::notes).or_default(),
                      json::field("sha256", &VersionManifest::sha256).or_default(),
                      json::field("publishedAt", &VersionManifest::published_at).or_default(),
                      json::field("forceUpdate", &VersionManifest::force_update).or_default());
}

// The payload of "update-download-progress": the installer's bytes received
// so far, the announced length and the share received in percent.
struct UpdateProgress {
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;
  // downloaded / total * 100 (0 for an announced length of 0); none when no
  // length was announced. Neither clamped nor rounded.
  std::optional<double> percent;

  bool operator==(const UpdateProgress&) const = default;
};

constexpr auto json_record(json::Tag<UpdateProgress>) {
  return json::record("UpdateProgress", json::field("downloaded", &UpdateProgress::downloaded),
                      json::field("total", &UpdateProgress::total),
                      json::field("percent", &UpdateProgress::percent));
}

UpdateProgress make_update_progress(std::uint64_t downloaded, std::optional<std::uint64_t> total);

// Reads the whole document as one manifest (an object, or an array of the
// member values in order); only white space may follow it. Errors carry the
// reader's message and position: "missing field `version` at line 1 column 2".
std::expected<VersionManifest, std::string> parse_version_manifest(std::string_view document);

}  // namespace pelvorn
