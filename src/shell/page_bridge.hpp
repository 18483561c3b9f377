#pragma once
// The page side of the invoke bridge and what the native side checks of a
// page before it serves it.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/json_reader.hpp"

namespace pelvorn::shell {

// The private scheme the app's own pages are served under.
inline constexpr std::string_view kScheme = "pelvorn";
inline constexpr std::string_view kOrigin = "pelvorn://localhost/";
// The event a window's page hears when a move it started with
// start_dragging ends (the pointer was released), in both shells.
inline constexpr std::string_view kDragEndedEvent = "pelvorn://drag-ended";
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
// window.__PELVORN__ (label, invoke, listen, opaque) and, when url_opener is
// set, sends clicks on external links to the system's default handler.
// `opaque` tells the page that its window was asked to be see-through but
// is drawn opaque (no compositing manager on X11): the page then fills the
// window instead of leaving a see-through margin that shows as a frame.
std::string bridge_script(std::string_view label, bool url_opener,
                          BridgeTransport transport = BridgeTransport::WebKit, bool opaque = false);

// How deep the arguments of an invoke may nest: as deep as the strict
// reader of the arguments goes. A message nested deeper is refused before it
// is parsed, since parsing, copying and writing it again recurse once per
// level and a page could overflow the stack with a deep enough one.
inline constexpr std::size_t kMaxArgumentDepth = json::Reader::kMaxDepth;

// True when the arrays and objects of a JSON text nest more than `levels`
// deep (brackets inside strings do not count). One pass without recursion,
// for any text: it does not check that the text is JSON.
bool json_nested_deeper_than(std::string_view text, std::size_t levels);

// The refusal of an invoke whose message nests deeper than that.
inline constexpr std::string_view kTooDeepText = "invoke: the arguments are nested too deeply";

// The script that delivers one event (payload: JSON text) to a page.
std::string event_script(std::string_view event, std::string_view payload_json);

}  // namespace pelvorn::shell
