/*
 * Builds the JavaScript that links a page to the native side, and makes the checks on addresses
 * and message depth that go with it. The bridge is a template: bridge_script fills its placeholder
 * words with the transport's handler, two flags and the window's label. Invokes go out through
 * that handler, and events come in through the deliver function, which event_script calls by name.
 * Text that enters a script as a string passes through js_string first.
 */
#include "shell/page_bridge.hpp"

#include "core/json_writer.hpp"
#include "core/text.hpp"
#include "platform/shell.hpp"

namespace pelvorn::shell {

bool is_app_page(std::string_view uri) { return uri.starts_with(kOrigin); }

// Uses the same rule as open_url_allowed, so http and https with "//", mailto and tel addresses
// qualify.
bool opens_externally(std::string_view uri) { return platform::open_url_allowed(uri); }

namespace {

// Frozen so that page code can neither replace the bridge nor read the
// native entry point under another name.
constexpr std::string_view kBridge = R"JS(
(() => {
  "use strict";
  if (window.__PELVORN__) return;
  const handler = HANDLER;
  if (!handler) return;
  const listeners = new Map();
  const invoke = (command, args) =>
    handler.postMessage(JSON.stringify({ cmd: String(command), args: args === undefined ? {} : args }))
      .then((reply) => {
        if (reply && reply.ok === true) return reply.value;
        throw reply ? reply.value : "no answer from the native side";
      });
  const listen = (event, fn) => {
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    const entry = (payload) => fn(payload);
    listeners.get(name).add(entry);
    return () => { const set = listeners.get(name); if (set) set.delete(entry); };
  };
  const deliver = (event, payload) => {
    const set = listeners.get(event);
    if (!set) return;
    for (const fn of [...set]) {
      try { fn(payload); } catch (e) { console.error(e); }
    }
  };
  Object.defineProperty(window, "__PELVORN__", {
    value: Object.freeze({ label: LABEL, opaque: OPAQUE, invoke, listen }),
    writable: false, configurable: false, enumerable: false,
  });
  Object.defineProperty(window, "__PELVORN_DELIVER__", {
    value: deliver, writable: false, configurable: false, enumerable: false,
  });
  if (URL_OPENER) {
    window.addEventListener("click", (e) => {
      if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
      const link = e.target instanceof Element ? e.target.closest("a[href]") : null;
      if (!link) return;
      if (link.target !== "_blank" && !e.ctrlKey && !e.shiftKey) return;
      let url;
      try { url = new URL(link.href, window.location.href); } catch { return; }
      if (!["http:", "https:", "mailto:", "tel:"].includes(url.protocol)) return;
      e.preventDefault();
      invoke("plugin:opener|open_url", { url: url.href }).catch((err) => console.error(err));
    });
  }
})();
)JS";

// The native entry point the bridge posts to: an object whose
// postMessage(text) gives a Promise of the reply {ok, value}. WebKitGTK's
// script message handler replies with the reply's JSON text.
constexpr std::string_view kWebKitHandler = R"JS((() => {
    const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.pelvorn;
    if (!h) return null;
    const post = h.postMessage.bind(h);
    return { postMessage: (text) => post(text).then((reply) => (typeof reply === "string" ? JSON.parse(reply) : reply)) };
  })())JS";

// WebView2 has one-way web messages in both directions: each invoke carries
// an id, and the native side's reply message names it. Events come the same
// way and are handed to the page's listeners.
constexpr std::string_view kWebView2Handler = R"JS((() => {
    // WebView2 runs the script in every frame: only the app's own top
    // document gets the bridge.
    if (window.top !== window || window.location.origin !== "https://pelvorn.localhost") return null;
    const wv = window.chrome && window.chrome.webview;
    if (!wv) return null;
    const post = wv.postMessage.bind(wv);
    const pending = new Map();
    let next = 1;
    wv.addEventListener("message", (e) => {
      const m = e.data;
      if (!m || typeof m !== "object") return;
      if (m.kind === "reply") {
        const done = pending.get(m.id);
        if (!done) return;
        pending.delete(m.id);
        done({ ok: m.ok === true, value: m.value });
      } else if (m.kind === "event" && window.__PELVORN_DELIVER__) {
        window.__PELVORN_DELIVER__(String(m.event), m.payload);
      }
    });
    return {
      postMessage: (text) => new Promise((resolve) => {
        const id = next++;
        pending.set(id, resolve);
        post('{"id":' + id + ',"message":' + text + '}');
      }),
    };
  })())JS";

// The search resumes after the inserted text, so a replacement that contains the searched word is
// not expanded again and the loop ends. The searched text must not be empty, since it would be
// found at every position.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (auto pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
  }
}

// A JSON string literal that is also safe inside a script: no raw U+2028,
// U+2029 or "</".
std::string js_string(std::string_view s) {
  std::string out;
  json::append_escaped(out, s);
  // These are the UTF-8 bytes of the two line separators, which JSON allows raw in a string but
  // older JavaScript treats as line ends. The replacement is the escape sequence, which reads back
  // as the same character.
  replace_all(out, "\xE2\x80\xA8", "\\u2028");
  replace_all(out, "\xE2\x80\xA9", "\\u2029");
  // "</script>" becomes "<\/script>": the string's value is unchanged, but an HTML parser no
  // longer sees a closing tag in it.
  replace_all(out, "</", "<\\/");
  return out;
}

}  // namespace

// Both kinds of bracket share one counter, and a closing bracket is not matched against its
// opener. With levels 2, "[[1]]" gives false; with levels 1 the second bracket raises the depth to
// 2 and gives true at once, without reading the rest.
bool json_nested_deeper_than(std::string_view text, std::size_t levels) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++depth > levels) return true;
    } else if ((c == '}' || c == ']') && depth > 0) {
      // The check for zero above keeps a stray closing bracket from wrapping the unsigned depth,
      // which would spoil the count for what follows.
      --depth;
    }
  }
  return false;
}

std::string bridge_script(std::string_view label, bool url_opener, BridgeTransport transport, bool opaque) {
  std::string s(kBridge);
  // The handler is an expression that gives an object or null; on null the bridge returns early
  // and defines nothing in that page.
  replace_all(s, "HANDLER", transport == BridgeTransport::WebView2 ? kWebView2Handler : kWebKitHandler);
  replace_all(s, "URL_OPENER", url_opener ? "true" : "false");
  replace_all(s, "OPAQUE", opaque ? "true" : "false");
  // The label goes in last because it is free text: a label containing a word such as OPAQUE would
  // otherwise be altered by the later replacements. It brings its own quotes, so the template has
  // none around it.
  replace_all(s, "LABEL", js_string(label));
  return s;
}

// Event "a" with payload {"n":1} ends in ("a", {"n":1}); and the test in front makes the script do
// nothing in a page without the bridge.
std::string event_script(std::string_view event, std::string_view payload_json) {
  std::string s = "window.__PELVORN_DELIVER__ && window.__PELVORN_DELIVER__(";
  s += js_string(event);
  s += ", ";
  // Inserted as it stands, as a JavaScript expression, so the caller must pass one complete JSON
  // value; an empty payload would not give the listeners a value.
  s += payload_json;
  s += ");";
  return s;
}

}  // namespace pelvorn::shell
