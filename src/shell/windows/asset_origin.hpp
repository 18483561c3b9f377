#pragma once
// The app's private origin on Windows. WebView2 serves it through its
// web-resource-requested filter: a request for this origin is answered from
// the embedded assets with the same content types and headers the Linux
// shell sends; requests for any other address are not the origin's.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/shell.hpp"
#include "shell/windows/web_view.hpp"

namespace pelvorn::shell::win {

// "https" so the page is a secure context; ".localhost" never leaves the machine.
inline constexpr std::string_view kAppOrigin = "https://pelvorn.localhost/";
// The filter pattern handed to WebView2.
inline constexpr std::string_view kAppOriginFilter = "https://pelvorn.localhost/*";

bool is_app_origin(std::string_view uri);

// The absolute address of a window's url (a path of the assets).
std::string app_url(std::string_view path);

// The bytes of an asset as embedded: one Brotli stream on Linux, the file
// itself in the Windows build.
std::optional<std::string> asset_body(const platform::EmbeddedAsset& asset);

// The answer to a request: none for an address that is not the origin's;
// 404 for a path with no asset; 200 with Content-Type, the CSP (when set) and
// X-Content-Type-Options. The query and fragment do not pick the asset.
std::optional<OriginResponse> answer_origin_request(std::span<const platform::EmbeddedAsset> assets,
                                                    std::string_view csp, std::string_view uri);

}  // namespace pelvorn::shell::win
