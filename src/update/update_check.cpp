/*
 * Fetches version.json from the update host and turns it into an UpdateCheckResult. The sink
 * gathers the body under a size limit, the parsed manifest is compared with the running version,
 * and a forced update is tested against the installer rules before it is reported as forced. Every
 * error path goes through a result that carries the current version and a text, so callers have no
 * second error channel to handle.
 */
#include <string>

#include "core/text.hpp"
#include "update/http_status.hpp"
#include "update/updater.hpp"
#include "update/version.hpp"

namespace pelvorn::update {

namespace {

// Collects the manifest's body, up to its limit; a status outside 2xx stops
// before it, and so does an announced length beyond the limit.
class ManifestSink final : public platform::HttpResponseSink {
 public:
  bool on_head(const platform::HttpResponseHead& head) override {
    status = head.status;
    if (head.status < 200 || head.status > 299) return false;
    // A response without an announced length passes here; on_chunk then enforces the limit on what
    // really arrives.
    too_large = head.content_length && *head.content_length > kManifestLimit;
    return !too_large;
  }
  std::expected<void, std::string> on_chunk(std::string_view bytes) override {
    // Comparing with the room left avoids a sum that could wrap. The subtraction can't go below
    // zero, since body grows only after this test.
    if (bytes.size() > kManifestLimit - body.size()) return std::unexpected(too_large_text("manifest", kManifestLimit));
    body.append(bytes);
    return {};
  }
  std::uint16_t status = 0;
  bool too_large = false;
  std::string body;
};

UpdateCheckResult failed(std::string_view version, std::string error) {
  UpdateCheckResult r;
  r.current_version = std::string(version);
  r.error = std::move(error);
  return r;
}

std::optional<std::string> unless_empty(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

// Why start_app_update would refuse the update this result offers; none
// when it can be installed.
std::optional<std::string> installer_refusal(const UpdateCheckResult& r, std::string_view update_host) {
  if (!r.download_url) return "the manifest names no download";
  if (auto address = check_download_url(*r.download_url, update_host); !address) return address.error();
  if (!r.sha256) return "the manifest names no sha256 to verify the installer with";
  return std::nullopt;
}

}  // namespace

std::string too_large_text(std::string_view what, std::uint64_t limit) {
  // The shift by 20 divides by 1,048,576 and drops any remainder, so a limit of 1 << 20 prints as
  // 1.
  return "the " + std::string(what) + " is larger than " + std::to_string(limit >> 20) + " MiB";
}

UpdateCheckResult check_for_update(const UpdateServices& services, std::string_view version) {
  auto client = services.http_client({.total_timeout = kManifestTimeout,
                                       .user_agent = "Pelvorn/" + std::string(version),
                                       .check_redirect = [host = services.update_host](const std::string& url) {
                                         return check_redirect_url(url, host);
                                       }});
  if (!client) return failed(version, std::move(client.error()));

  const std::string address = "https://" + services.update_host + "/version.json";
  const platform::HttpHeader headers[] = {{"Cache-Control", "no-cache"}};
  ManifestSink sink;
  if (auto got = (*client)->get(address, headers, sink); !got) {
    // A failure at the Request stage means no response was read; later stages concern the body, so
    // the text blames version.json instead.
    const bool before_head = got.error().stage == platform::HttpFailure::Stage::Request;
    return failed(version, (before_head ? "version check failed: " : "invalid version.json: ") + got.error().text);
  }
  // A refusal in on_head leaves its reason in the sink's fields, so both are looked at before the
  // body is parsed.
  if (sink.status < 200 || sink.status > 299) return failed(version, "version check HTTP " + status_text(sink.status));
  if (sink.too_large) return failed(version, "invalid version.json: " + too_large_text("manifest", kManifestLimit));

  auto manifest = parse_version_manifest(sink.body);
  if (!manifest) return failed(version, "invalid version.json: " + manifest.error());

  UpdateCheckResult r;
  r.update_available = is_newer_version(manifest->version, version);
  r.force_update = manifest->force_update && r.update_available;
  r.current_version = std::string(version);
  r.latest_version = manifest->version;
  // The address is offered only with a newer version. installer_refusal can still rely on it,
  // because force_update implies update_available.
  if (r.update_available) r.download_url = unless_empty(manifest->download_url);
  r.notes = unless_empty(manifest->notes);
  r.published_at = manifest->published_at;
  // A blank digest counts as none, which makes installer_refusal report it. The text is kept
  // untrimmed; start_app_update trims and lowercases it itself.
  if (manifest->sha256 && !text::trim(*manifest->sha256).empty()) r.sha256 = manifest->sha256;
  r.check_ok = true;
  // A required update that start_app_update would refuse must not lock the
  // program behind the update gate: it is answered as an optional one.
  if (r.force_update) {
    if (auto refused = installer_refusal(r, services.update_host)) {
      r.force_update = false;
      r.error = "required update " + manifest->version + " cannot be installed: " + *refused;
    }
  }
  return r;
}

}  // namespace pelvorn::update
