/*
 * Answers page requests under the application's own origin from the embedded assets, and builds
 * the addresses that lead to them. A request outside that origin gets no response at all, so the
 * caller can tell it from a missing asset, which is a 404. An asset still stored as Brotli gives a
 * 500 with a text naming it.
 */
#include "shell/windows/asset_origin.hpp"

namespace pelvorn::shell::win {

bool is_app_origin(std::string_view uri) { return uri.starts_with(kAppOrigin); }

// A complete address passes unchanged, so applying this twice is harmless; /a.html and a.html give
// the same address.
std::string app_url(std::string_view path) {
  if (is_app_origin(path)) return std::string(path);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return std::string(kAppOrigin) + std::string(path);
}

std::optional<std::string> asset_body(const platform::EmbeddedAsset& asset) {
  if (asset.brotli) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(asset.data), asset.size);
}

std::optional<OriginResponse> answer_origin_request(std::span<const platform::EmbeddedAsset> assets,
                                                    std::string_view csp, std::string_view uri) {
  if (!is_app_origin(uri)) return std::nullopt;
  std::string_view path = uri.substr(kAppOrigin.size() - 1);  // keeps the leading '/'
  // Query and fragment play no part in the lookup: /app.js?v=2 finds /app.js. With neither
  // present, find_first_of gives npos and the whole path stays.
  path = path.substr(0, path.find_first_of("?#"));
  if (path == "/") path = "/index.html";

  OriginResponse out;
  for (const auto& a : assets) {
    if (a.key != path) continue;
    auto body = asset_body(a);
    if (!body) {
      out.status = 500;
      out.reason = "Internal Server Error";
      out.body = std::string(a.key) + ": stored in a form this build does not decode";
      out.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
      return out;
    }
    out.body = std::move(*body);
    const std::string_view type = platform::content_type_for(a.key);
    out.headers.emplace_back("Content-Type", std::string(type));
    if (!csp.empty()) out.headers.emplace_back("Content-Security-Policy", std::string(csp));
    out.headers.emplace_back("X-Content-Type-Options", "nosniff");
    return out;
  }
  out.status = 404;
  out.reason = "Not Found";
  out.body = "no asset " + std::string(path);
  out.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
  return out;
}

}  // namespace pelvorn::shell::win
