// Fuzzes the reading of the update manifest ("version.json"), which comes
// from the network. A manifest that reads is valid JSON by the reference
// parser (nlohmann-json; it also refuses a number beyond double's range in a
// member the manifest skips), holds the members the reference sees, writes and
// reads back to itself, and its download address either is refused or is
// one on the update host that reads back to the same address.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "reference_json.hpp"

#include "core/json_writer.hpp"
#include "records/update.hpp"
#include "update/updater.hpp"
#include "update/url.hpp"

namespace {

using nlohmann::json;

constexpr std::string_view kHost = "updates.pelvorn.app";

// The member at `name` (object form) or at `index` (array form), if present.
const json* member(const json& doc, const char* name, std::size_t index) {
  if (doc.is_object()) {
    const auto it = doc.find(name);
    return it == doc.end() ? nullptr : &*it;
  }
  return index < doc.size() ? &doc[index] : nullptr;
}

bool same_text(const json* j, const std::string& ours) {
  return j ? j->is_string() && j->get_ref<const std::string&>() == ours : ours.empty();
}

bool same_optional(const json* j, const std::optional<std::string>& ours) {
  if (!j || j->is_null()) return !ours;
  return ours && j->is_string() && j->get_ref<const std::string&>() == *ours;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view doc(reinterpret_cast<const char*>(data), size);
  const auto manifest = pelvorn::parse_version_manifest(doc);
  if (!manifest) return 0;

  const auto read = read_reference(doc);
  if (!read.value) {
    if (!read.number_overflow) __builtin_trap();
    return 0;
  }
  const json& reference = *read.value;
  if (!(reference.is_object() || reference.is_array())) __builtin_trap();
  const json* force = member(reference, "forceUpdate", 5);
  if (!same_text(member(reference, "version", 0), manifest->version) ||
      !same_text(member(reference, "downloadUrl", 1), manifest->download_url) ||
      !same_text(member(reference, "notes", 2), manifest->notes) ||
      !same_optional(member(reference, "sha256", 3), manifest->sha256) ||
      !same_optional(member(reference, "publishedAt", 4), manifest->published_at) ||
      (force ? !force->is_boolean() || force->get<bool>() != manifest->force_update : manifest->force_update)) {
    __builtin_trap();
  }

  const auto again = pelvorn::parse_version_manifest(pelvorn::to_json(*manifest));
  if (!again || *again != *manifest) __builtin_trap();

  if (const auto address = pelvorn::update::check_download_url(manifest->download_url, kHost)) {
    const auto url = pelvorn::update::parse_url(*address);
    if (!url || url->scheme != "https" || (url->host != kHost && url->host != "www." + std::string(kHost)) ||
        url->href() != *address) {
      __builtin_trap();
    }
  }
  return 0;
}
