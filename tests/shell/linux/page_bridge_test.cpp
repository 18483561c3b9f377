#include "shell/page_bridge.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <string>

namespace pelvorn::shell {
namespace {

TEST(PageOrigin, OnlyTheAppsOwnSchemeAndHostMayInvoke) {
  struct Case {
    const char* uri;
    bool app;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"pelvorn://localhost/index.html", true},
           {"pelvorn://localhost/", true},
           {"pelvorn://localhost.example.org/index.html", false},
           {"pelvorn://evil/index.html", false},
           {"https://localhost/index.html", false},
           {"http://127.0.0.1:1420/", false},
           {"file:///index.html", false},
           {"about:blank", false},
           {"", false},
       }) {
    EXPECT_EQ(is_app_page(c.uri), c.app) << c.uri;
  }
  EXPECT_TRUE(opens_externally("https://example.org/"));
  EXPECT_TRUE(opens_externally("mailto:a@example.org"));
  EXPECT_FALSE(opens_externally("file:///etc/passwd"));
  EXPECT_FALSE(opens_externally("pelvorn://localhost/index.html"));
}

TEST(InvokeMessageDepth, CountsOnlyBracketsOutsideStrings) {
  struct Case {
    std::string text;
    std::size_t levels;
    bool deeper;
  };
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  const std::string deep_object = [] {
    std::string s;
    for (int i = 0; i < 100'000; ++i) s += R"({"a":)";
    return s + "1" + std::string(100'000, '}');
  }();
  for (const Case& c : std::initializer_list<Case>{
           {"{}", 1, false},
           {R"({"a":[1,{"b":2}]})", 3, false},
           {R"({"a":[1,{"b":2}]})", 2, true},
           {R"({"a":"[[[[{{{{"})", 1, false},          // brackets in a string
           {R"({"a":"\"[[[["})", 1, false},            // after an escaped quote, still in the string
           {R"({"a":"\\",  "b":[[]]})", 2, true},     // an escaped backslash ends before the quote
           {"]]]]{}", 1, false},                        // stray closers do not go below zero
           {"[][][][]", 1, false},                      // siblings do not add up
           {deep, kMaxArgumentDepth + 1, true},
           {deep_object, kMaxArgumentDepth + 1, true},
           {std::string(128, '[') + std::string(128, ']'), kMaxArgumentDepth + 1, false},
       }) {
    EXPECT_EQ(json_nested_deeper_than(c.text, c.levels), c.deeper) << c.text.substr(0, 40) << " / " << c.levels;
  }
}

// Runs the injected script in a bare JavaScriptCore context whose message
// handler records what the page posts and answers with a prepared reply,
// as its JSON text (as WebKitGTK's handler does).
class BridgeScript : public ::testing::Test {
 protected:
  BridgeScript() : ctx_(jsc_context_new()) {
    eval(R"JS(
      var window = globalThis;
      var posted = [];
      var nextReply = {ok: true, value: null};
      window.webkit = {messageHandlers: {pelvorn: {postMessage: (m) => {
        posted.push(m); return Promise.resolve(JSON.stringify(nextReply)); }}}};
    )JS");
  }
  ~BridgeScript() override { g_object_unref(ctx_); }

  // Evaluates and gives the result as JSON text (promise jobs run after each
  // evaluation returns).
  std::string eval(const std::string& script) {
    JSCValue* v = jsc_context_evaluate(ctx_, script.c_str(), static_cast<gssize>(script.size()));
    if (JSCException* e = jsc_context_get_exception(ctx_)) {
      ADD_FAILURE() << jsc_exception_get_message(e) << " in: " << script;
      jsc_context_clear_exception(ctx_);
    }
    char* j = jsc_value_to_json(v, 0);
    std::string out = j ? j : "undefined";
    g_free(j);
    g_object_unref(v);
    return out;
  }

  JSCContext* ctx_;
};

TEST_F(BridgeScript, CarriesTheLabelAndSettlesInvokesByTheReply) {
  const std::string label = "main\"</script>\u2028";
  eval(bridge_script(label, false));
  EXPECT_EQ(eval("window.__PELVORN__.label"), "\"main\\\"</script>\u2028\"");

  eval(R"JS(
    var got = {};
    nextReply = {ok: true, value: {answer: 42}};
    window.__PELVORN__.invoke("get_app_version").then((v) => { got.first = v; });
    nextReply = {ok: false, value: "Command nope not found"};
    window.__PELVORN__.invoke("nope", {limit: 5}).then(() => { got.second = "resolved"; },
                                                       (e) => { got.second = e; });
  )JS");
  EXPECT_EQ(eval("got"), R"({"first":{"answer":42},"second":"Command nope not found"})");
  EXPECT_EQ(eval("posted"), R"(["{\"cmd\":\"get_app_version\",\"args\":{}}","{\"cmd\":\"nope\",\"args\":{\"limit\":5}}"])");
}

// A window asked to be see-through and drawn opaque says so to its page,
// which then fills the window; any other window says it is not.
TEST_F(BridgeScript, TellsThePageWhetherItsWindowIsDrawnOpaque) {
  eval(bridge_script("widget-traffic", false, BridgeTransport::WebKit, true));
  EXPECT_EQ(eval("window.__PELVORN__.opaque"), "true");
}

TEST_F(BridgeScript, AWindowDrawnAsAskedIsNotOpaque) {
  eval(bridge_script("widget-traffic", false));
  EXPECT_EQ(eval("window.__PELVORN__.opaque"), "false");
}

TEST_F(BridgeScript, DeliversEventsToListenersUntilTheyUnlisten) {
  eval(bridge_script("notifications", false));
  eval(R"JS(
    var seen = [];
    var stop = window.__PELVORN__.listen("security-alert", (p) => seen.push(p.length));
    window.__PELVORN__.listen("security-alert", () => { throw new Error("a bad listener"); });
    window.__PELVORN__.listen("security-alert", (p) => seen.push("second"));
  )JS");
  eval(event_script("security-alert", "[1,2,3]"));
  eval(event_script("firewall-sync-finished", "{}"));
  eval("stop()");
  eval(event_script("security-alert", "[1]"));
  EXPECT_EQ(eval("seen"), R"([3,"second","second"])");
}

TEST_F(BridgeScript, PageCodeCannotReplaceTheBridge) {
  eval(bridge_script("main", false));
  eval("window.__PELVORN__ = {label: 'widget-fake'}; try { window.__PELVORN__.label = 'x'; } catch (e) {}");
  EXPECT_EQ(eval("window.__PELVORN__.label"), "\"main\"");
  // Running the script again (another frame load) keeps the first bridge.
  eval(bridge_script("other", false));
  EXPECT_EQ(eval("window.__PELVORN__.label"), "\"main\"");
}

// The WebView2 transport in a bare context: the page is the top document or
// a frame, of the app's origin or another; web messages go out as text and
// come back as objects.
class WebView2BridgeScript : public BridgeScript {
 protected:
  // A window whose top and origin are as given, with its own chrome.webview.
  void load(bool top, const char* origin) {
    eval(std::string(R"JS(
      var window = {location: {origin: ")JS") + origin + R"JS(", href: ""},
                    addEventListener: () => {}};
      window.top = )JS" + (top ? "window" : "{}") + R"JS(;
      var sent = [];
      var hear = null;
      window.chrome = {webview: {postMessage: (t) => sent.push(JSON.parse(t)),
                                 addEventListener: (name, f) => { hear = f; }}};
    )JS");
    // The script sees this window as its global `window`.
    eval("(function (window) {" + bridge_script("main", false, BridgeTransport::WebView2) + "})(window)");
  }
};

TEST_F(WebView2BridgeScript, OnlyTheAppsTopDocumentGetsTheBridge) {
  struct Case {
    bool top;
    const char* origin;
    bool bridge;
  };
  for (const Case& c : std::initializer_list<Case>{
           {true, "https://pelvorn.localhost", true},
           {false, "https://pelvorn.localhost", false},  // a frame of the app's own origin
           {false, "https://example.org", false},
           {true, "https://pelvorn.localhost.example.org", false},
       }) {
    load(c.top, c.origin);
    EXPECT_EQ(eval("!!window.__PELVORN__"), c.bridge ? "true" : "false") << c.top << " " << c.origin;
  }
}

TEST_F(WebView2BridgeScript, AnswersSettleTheInvokeOfTheirId) {
  load(true, "https://pelvorn.localhost");
  eval(R"JS(
    var got = [];
    window.__PELVORN__.invoke("a").then((v) => got.push("a:" + v));
    window.__PELVORN__.invoke("b").then(() => {}, (e) => got.push("b:" + e));
  )JS");
  EXPECT_EQ(eval("sent.map((m) => m.message.cmd)"), R"(["a","b"])");
  eval(R"JS(
    hear({data: {kind: "reply", id: sent[1].id, ok: false, value: "no"}});
    hear({data: {kind: "reply", id: 999, ok: true, value: "stray"}});
    hear({data: {kind: "reply", id: sent[0].id, ok: true, value: 1}});
  )JS");
  EXPECT_EQ(eval("got"), R"(["b:no","a:1"])");
}

}  // namespace
}  // namespace pelvorn::shell
