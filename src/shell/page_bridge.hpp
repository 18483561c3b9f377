#pragma once
// The page side of the invoke bridge and what the native side checks of a
// page before it serves it.

#include <string>
#include <string_view>

namespace pelvorn::shell {

// The private scheme the app's own pages are served under.
inline constexpr std::string_view kScheme = "pelvorn";
inline constexpr std::string_view kOrigin = "pelvorn://localhost/";
// Name of the script message handler the bridge posts to.
inline constexpr std::string_view kMessageHandler = "pelvorn";

// True for an address of the app's own pages (the private scheme on its one
// host); only such pages may invoke commands.
bool is_app_page(std::string_view uri);

// Whether a navigation to the address is handed to the system's default
// handler instead of being followed in the window.
bool opens_externally(std::string_view uri);

// How the page reaches the native side: WebKit's script message handler
// with a reply, or WebView2's web messages (an id per invoke, replies and
// events as messages back).
enum class BridgeTransport { WebKit, WebView2 };

// The script run in every window before the page's own: it defines
// window.__PELVORN__ (label, invoke, listen) and, when url_opener is set,
// sends clicks on external links to the system's default handler.
std::string bridge_script(std::string_view label, bool url_opener,
                          BridgeTransport transport = BridgeTransport::WebKit);

// The script that delivers one event (payload: JSON text) to a page.
std::string event_script(std::string_view event, std::string_view payload_json);

}  // namespace pelvorn::shell
