/*
 * Plays the WebView2 runtime inside the program's process: COM calls on its objects become JSON
 * messages to the relay, and the relay's messages become COM events. create_environment() opens
 * the link on first use; the relay's answer yields the Environment, whose
 * CreateCoreWebView2Controller() asks for a page and enters the new View in g_views. After that
 * from_relay() finds a view by its number, and the view raises the program's handlers and sends
 * back their decision where the relay waits for one. The objects and g_views have no locks: they
 * rely on being used from the thread that opened the link.
 */
#include "runtime.hpp"

#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/com_object.hpp"
#include "common/text.hpp"
#include "relay_link.hpp"
#include "webview2_stubs.hpp"

using nlohmann::json;

namespace stand_in {

namespace {

// Set once by create_environment(), before any Environment, View or Controller exists, which is
// why those use it without a null check.
RelayLink* g_link = nullptr;

// A call the program makes, for the call log and the relay's record.
void note(int view, const std::string& call) { call_log("view " + std::to_string(view) + ": " + call); }

// What most calls on a view or controller return once Controller::Close() has run, as the program
// may still hold references to both.
constexpr HRESULT kInvalidState = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

// The runtime's objects answer many more interfaces than these; one the
// program asks for and gets no answer to is a gap of the stand-in (the
// program would take another path than with the runtime), so it is
// reported like a stub's call.
template <class Base, const IID*... Iids>
class RuntimeObject : public ComObject<Base, Iids...> {
 public:
  // Leaves the base class's answer as it is and only adds the report, so the program still sees
  // E_NOINTERFACE and follows its own fallback.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    const HRESULT hr = ComObject<Base, Iids...>::QueryInterface(riid, out);
    if (hr == E_NOINTERFACE) {
      wchar_t text[40] = L"";
      StringFromGUID2(riid, text, 40);
      stand_in_unimplemented(("QueryInterface " + utf8(text)).c_str());
    }
    return hr;
  }
};

// The settings of one page, kept by name. One that was never put reads as TRUE, whichever it is.
class Settings final : public RuntimeObject<Stub_ICoreWebView2Settings3, &IID_ICoreWebView2Settings,
                                        &IID_ICoreWebView2Settings2, &IID_ICoreWebView2Settings3> {
 public:
  explicit Settings(int view) : view_(view) {}

// The name itself serves as map key, log text and relay field: put_IsScriptEnabled(FALSE) logs
// "Settings.IsScriptEnabled = 0" and sends the name with false. A BOOL may hold any non-zero value
// for true, so it is compared with FALSE to give a JSON boolean.
#define STAND_IN_SETTING(Name)                                 \
  HRESULT STDMETHODCALLTYPE get_##Name(BOOL* v) override {     \
    if (!v) return E_POINTER;                                  \
    *v = values_.count(#Name) ? values_[#Name] : TRUE;         \
    return S_OK;                                               \
  }                                                            \
  HRESULT STDMETHODCALLTYPE put_##Name(BOOL v) override {      \
    values_[#Name] = v;                                        \
    note(view_, "Settings." #Name " = " + std::to_string(v));  \
    g_link->send({{"t", "setting"}, {"view", view_}, {"name", #Name}, {"value", v != FALSE}}); \
    return S_OK;                                               \
  }
  STAND_IN_SETTING(IsScriptEnabled)
  STAND_IN_SETTING(IsWebMessageEnabled)
  STAND_IN_SETTING(AreDefaultScriptDialogsEnabled)
  STAND_IN_SETTING(IsStatusBarEnabled)
  STAND_IN_SETTING(AreDevToolsEnabled)
  STAND_IN_SETTING(AreDefaultContextMenusEnabled)
  STAND_IN_SETTING(AreHostObjectsAllowed)
  STAND_IN_SETTING(IsZoomControlEnabled)
  STAND_IN_SETTING(IsBuiltInErrorPageEnabled)
  STAND_IN_SETTING(AreBrowserAcceleratorKeysEnabled)
#undef STAND_IN_SETTING

 private:
  int view_;
  std::map<std::string, BOOL> values_;
};

// Marks the stand-in's own responses; put_Response takes no other.
// {6a1f3b1e-6f0e-4c55-9d1b-0f4b2d7c9a01}
constexpr IID IID_StandInResponse = {0x6a1f3b1e, 0x6f0e, 0x4c55, {0x9d, 0x1b, 0x0f, 0x4b, 0x2d, 0x7c, 0x9a, 0x01}};

// A reply the program built for a page's request. It holds a reference to the content stream and
// reads it only in as_reply(), so the program must not change or move the stream between making
// the response and the end of the event.
class Response final : public RuntimeObject<Stub_ICoreWebView2WebResourceResponse, &IID_ICoreWebView2WebResourceResponse> {
 public:
  Response(IStream* content, int status, std::string reason, std::string headers)
      : content_(Ref<IStream>::share(content)), status_(status), reason_(std::move(reason)), headers_(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    // Tested before the base class, which would report the marker as a gap. The pointer returned
    // is a plain Response*, not an interface pointer, so only code that knows this class may ask
    // for it.
    if (out && IsEqualIID(riid, IID_StandInResponse)) {
      *out = this;
      // This reference belongs to the caller; put_Response takes it over.
      AddRef();
      return S_OK;
    }
    return RuntimeObject::QueryInterface(riid, out);
  }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* v) override {
    *v = status_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* v) override {
    *v = co_task_string(reason_);
    return S_OK;
  }

  // As the runtime takes the body: from the stream's position to its end.
  json as_reply() const {
    std::string body;
    if (content_) {
      char chunk[65536];
      for (;;) {
        ULONG n = 0;
        const HRESULT hr = content_->Read(chunk, sizeof chunk, &n);
        // Appended before the result is checked, so bytes that come along with a failing or final
        // read are kept. Reading moves the stream's position, so a second call to as_reply() would
        // not give the same body again.
        body.append(chunk, n);
        if (FAILED(hr) || n == 0) break;
      }
    }
    return {{"status", status_}, {"reason", reason_}, {"headers", headers_}, {"body", base64(body)}};
  }

 private:
  Ref<IStream> content_;
  int status_;
  std::string reason_, headers_;
};

// Read-only view of the page's request. The text is held as UTF-8 and turned into a new wide
// string at every getter call, so callers do not share a buffer.
class Request final : public RuntimeObject<Stub_ICoreWebView2WebResourceRequest, &IID_ICoreWebView2WebResourceRequest> {
 public:
  Request(std::string uri, std::string method) : uri_(std::move(uri)), method_(std::move(method)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* v) override {
    *v = co_task_string(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* v) override {
    *v = co_task_string(method_);
    return S_OK;
  }

 private:
  std::string uri_, method_;
};

// Carries a request to the handlers and their response back. The view looks at response() after
// all handlers have run; it stays empty when none of them put one.
class ResourceArgs final
    : public RuntimeObject<Stub_ICoreWebView2WebResourceRequestedEventArgs, &IID_ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  ResourceArgs(Ref<Request> request, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
      : request_(std::move(request)), context_(context) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** v) override {
    *v = request_.give();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** v) override {
    *v = response_.give();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* v) override {
    Response* mine = nullptr;
    // Asking for the marker interface is how a response from elsewhere is told apart: it does not
    // know the IID and is refused, as a null one is. as_reply() needs this, since it is no COM
    // method.
    if (!v || FAILED(v->QueryInterface(IID_StandInResponse, reinterpret_cast<void**>(&mine)))) return E_INVALIDARG;
    // Adopted, not shared, because QueryInterface has already added the reference. A second put
    // replaces the first response.
    response_ = Ref<Response>::adopt(mine);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* v) override {
    *v = context_;
    return S_OK;
  }
  const Ref<Response>& response() const { return response_; }

 private:
  Ref<Request> request_;
  Ref<Response> response_;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
};

// A message from the page, held as JSON text and parsed only when it is asked for as a string.
class MessageArgs final
    : public RuntimeObject<Stub_ICoreWebView2WebMessageReceivedEventArgs, &IID_ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::string source, std::string json_text) : source_(std::move(source)), json_(std::move(json_text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* v) override {
    *v = co_task_string(source_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* v) override {
    *v = co_task_string(json_);
    return S_OK;
  }
  // Only a message that was a string is one.
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* v) override {
    const auto j = json::parse(json_, nullptr, false);
    // The text "hi" with its quotes gives the string hi; {"a":1} or 5 is valid JSON but no string,
    // so the call fails and the out pointer is null.
    if (!j.is_string()) {
      *v = nullptr;
      return E_INVALIDARG;
    }
    *v = co_task_string(j.get<std::string>());
    return S_OK;
  }

 private:
  std::string source_, json_;
};

// Describes a navigation about to start. All handlers share this one object, so the last
// put_Cancel decides; the view reads cancelled() when they are done.
class NavigationArgs final
    : public RuntimeObject<Stub_ICoreWebView2NavigationStartingEventArgs, &IID_ICoreWebView2NavigationStartingEventArgs> {
 public:
  NavigationArgs(std::string uri, bool user, UINT64 id) : uri_(std::move(uri)), user_(user), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* v) override {
    *v = co_task_string(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override {
    *v = user_;
    return S_OK;
  }
  // The constructor gets no word of redirects, so the answer is FALSE for every navigation.
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* v) override {
    *v = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* v) override {
    *v = cancel_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL v) override {
    cancel_ = v;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* v) override {
    *v = id_;
    return S_OK;
  }
  bool cancelled() const { return cancel_ != FALSE; }

 private:
  std::string uri_;
  BOOL user_;
  UINT64 id_;
  BOOL cancel_ = FALSE;
};

class NavigationDoneArgs final
    : public RuntimeObject<Stub_ICoreWebView2NavigationCompletedEventArgs, &IID_ICoreWebView2NavigationCompletedEventArgs> {
 public:
  NavigationDoneArgs(bool success, int status, UINT64 id) : success_(success), status_(status), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* v) override {
    *v = success_;
    return S_OK;
  }
  // The relay's number is cast unchanged, so the relay must send the values of
  // COREWEBVIEW2_WEB_ERROR_STATUS.
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* v) override {
    *v = static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(status_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* v) override {
    *v = id_;
    return S_OK;
  }

 private:
  BOOL success_;
  int status_;
  UINT64 id_;
};

// Asks the program what to do about a window the page wants to open. No window is made here: the
// handled flag simply goes back to the relay.
class NewWindowArgs final
    : public RuntimeObject<Stub_ICoreWebView2NewWindowRequestedEventArgs, &IID_ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  NewWindowArgs(std::string uri, bool user) : uri_(std::move(uri)), user_(user) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* v) override {
    *v = co_task_string(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override {
    *v = user_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* v) override {
    *v = handled_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override {
    handled_ = v;
    return S_OK;
  }
  bool handled() const { return handled_ != FALSE; }

 private:
  std::string uri_;
  BOOL user_;
  BOOL handled_ = FALSE;
};

class ProcessFailedArgs final
    : public RuntimeObject<Stub_ICoreWebView2ProcessFailedEventArgs, &IID_ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* v) override {
    *v = kind_;
    return S_OK;
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

// Handlers by registration token, raised in registration order.
template <class H>
class Event {
 public:
  HRESULT add(H* handler, EventRegistrationToken* token) {
    if (!handler || !token) return E_INVALIDARG;
    // Tokens count up from 1 and key an ordered map, which is what makes raise() follow the order
    // of registration. Zero is never given out, so a zeroed token matches no handler.
    token->value = next_;
    handlers_.emplace(next_++, Ref<H>::share(handler));
    return S_OK;
  }
  // An unknown or already removed token is ignored and still answered with S_OK.
  HRESULT remove(EventRegistrationToken token) {
    handlers_.erase(token.value);
    return S_OK;
  }
  template <class... A>
  void raise(A... args) {
    // The copy also holds a reference to every handler while it runs. Its other effect is that
    // changes wait for the next event: a handler added during this one is not called yet, and one
    // removed during it still is.
    const auto now = handlers_;  // a handler may remove itself
    for (const auto& [token, handler] : now) handler->Invoke(args...);
  }

 private:
  std::map<INT64, Ref<H>> handlers_;
  INT64 next_ = 1;
};

// Makes the add_ and remove_ pair for one event on top of its Event member. Only add_ is logged.
#define STAND_IN_EVENT(Name, Handler, member)                                                           \
  HRESULT STDMETHODCALLTYPE add_##Name(Handler* h, EventRegistrationToken* t) override {               \
    note(id_, "add_" #Name);                                                                           \
    return member.add(h, t);                                                                           \
  }                                                                                                    \
  HRESULT STDMETHODCALLTYPE remove_##Name(EventRegistrationToken t) override { return member.remove(t); }

// One page. Calls from the program go out through send(), and what the page does comes in through
// from_relay(). Controller::Close() marks it closed, but the object lives on for as long as anyone
// holds a reference.
class View final : public RuntimeObject<Stub_ICoreWebView2, &IID_ICoreWebView2> {
 public:
  explicit View(int id) : id_(id) {}
  int id() const { return id_; }
  void close() { closed_ = true; }

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** v) override {
    if (closed_) return kInvalidState;
    // Made on first use and then kept, so every caller gets the same object and sees the values
    // put earlier.
    if (!settings_) settings_ = Ref<Settings>::adopt(new Settings(id_));
    *v = settings_.give();
    return S_OK;
  }
  // Shows the address the relay last reported. Navigate does not touch it, so until a "source"
  // message arrives the old address, at first about:blank, is still returned.
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* v) override {
    *v = co_task_string(source_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    if (closed_) return kInvalidState;
    if (!uri) return E_INVALIDARG;
    note(id_, "Navigate " + utf8(uri));
    // Navigate and Reload draw from one counter, so each navigation of the page has its own
    // number: the first is 1, a reload after it 2. The event args carry a navigation number as
    // well.
    send({{"t", "navigate"}, {"uri", utf8(uri)}, {"navigation", ++navigation_id_}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reload() override {
    if (closed_) return kInvalidState;
    note(id_, "Reload");
    send({{"t", "reload"}, {"navigation", ++navigation_id_}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) override {
    if (closed_) return kInvalidState;
    if (!script) return E_INVALIDARG;
    const int n = next_script_++;
    note(id_, "AddScriptToExecuteOnDocumentCreated #" + std::to_string(n) + (done ? " (awaited)" : ""));
    // Completed once the page has the script, as the runtime does.
    auto handler = Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::share(done);
    // The lambda copies the id and holds its own reference to the handler instead of capturing
    // this, because the answer may arrive after the view has been released.
    g_link->ask({{"t", "script"}, {"view", id_}, {"source", utf8(script)}}, [handler, n, id = id_](const json& r) {
      if (!handler) return;
      const bool ok = !r.contains("error");
      note(id, "script #" + std::to_string(n) + (ok ? " added" : " refused"));
      // The number given to the script is also the id the program receives. The wide string is a
      // temporary that lives until Invoke returns, so a handler that wants to keep the id must
      // copy it.
      handler->Invoke(ok ? S_OK : E_FAIL, ok ? wide(std::to_string(n)).c_str() : nullptr);
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR text) override {
    if (closed_) return kInvalidState;
    const std::string s = utf8(text);
    // Parsed only as a check. The text itself is sent, as a string inside the message, so the
    // relay gets it exactly as the program wrote it.
    if (json::parse(s, nullptr, false).is_discarded()) return E_INVALIDARG;
    send({{"t", "post"}, {"json", s}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
    if (closed_) return kInvalidState;
    // Turned into a JSON string literal, so hi travels as "hi" with quotes and the relay can treat
    // both kinds of post alike.
    send({{"t", "post"}, {"json", json(utf8(text)).dump()}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT c) override {
    if (!uri) return E_INVALIDARG;
    note(id_, "AddWebResourceRequestedFilter " + utf8(uri));
    // No matching is done on this side: the pattern goes to the relay, and from_relay() raises the
    // event for every "resource" message it gets.
    send({{"t", "filter"}, {"uri", utf8(uri)}, {"context", static_cast<int>(c)}});
    return S_OK;
  }
  STAND_IN_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler, messages_)
  STAND_IN_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler, navigations_)
  STAND_IN_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler, navigations_done_)
  STAND_IN_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler, new_windows_)
  STAND_IN_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler, resources_)
  STAND_IN_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler, process_failed_)

  // What the relay saw the page do; raises the program's handlers and
  // answers the relay where it waits for the program's decision.
  void from_relay(const json& m) {
    if (closed_) return;
    const std::string t = m.value("t", "");
    auto* self = static_cast<ICoreWebView2*>(this);
    if (t == "source") {
      source_ = m.value("uri", "");
    } else if (t == "message") {
      auto args = Ref<MessageArgs>::adopt(new MessageArgs(m.value("source", ""), m.value("json", "null")));
      messages_.raise(self, args.get());
    } else if (t == "navstart") {
      // A navigation that comes without a number, or with 0, takes the next one from the view's
      // counter: after a Navigate that used 1, it becomes 2.
      const UINT64 id = m.value("navigation", 0ULL) ? m.value("navigation", 0ULL) : ++navigation_id_;
      auto args = Ref<NavigationArgs>::adopt(new NavigationArgs(m.value("uri", ""), m.value("user", false), id));
      navigations_.raise(self, args.get());
      // The handlers have returned by now, so their decision is final. The message must carry
      // "ask": m is const, so looking up a key that is not there would not be valid. The same
      // holds for "newwindow" and "resource".
      g_link->send({{"t", "answer"}, {"ask", m["ask"]}, {"cancel", args->cancelled()}});
    } else if (t == "navdone") {
      auto args = Ref<NavigationDoneArgs>::adopt(
          new NavigationDoneArgs(m.value("ok", false), m.value("status", 0), m.value("navigation", 0ULL)));
      navigations_done_.raise(self, args.get());
    } else if (t == "newwindow") {
      auto args = Ref<NewWindowArgs>::adopt(new NewWindowArgs(m.value("uri", ""), m.value("user", false)));
      new_windows_.raise(self, args.get());
      g_link->send({{"t", "answer"}, {"ask", m["ask"]}, {"handled", args->handled()}});
    } else if (t == "resource") {
      auto request = Ref<Request>::adopt(new Request(m.value("uri", ""), m.value("method", "GET")));
      auto args = Ref<ResourceArgs>::adopt(
          new ResourceArgs(request, static_cast<COREWEBVIEW2_WEB_RESOURCE_CONTEXT>(m.value("context", 0))));
      resources_.raise(self, args.get());
      // When no handler gave a response, "none" says so, which keeps that case apart from a
      // response with an empty body.
      json answer = args->response() ? args->response()->as_reply() : json{{"none", true}};
      answer["t"] = "answer";
      answer["ask"] = m["ask"];
      g_link->send(answer);
    } else if (t == "crashed") {
      note(id_, "ProcessFailed raised (kind " + std::to_string(m.value("kind", 1)) + ")");
      auto args = Ref<ProcessFailedArgs>::adopt(
          new ProcessFailedArgs(static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(m.value("kind", 1))));
      process_failed_.raise(self, args.get());
    }
  }

  // Takes the message by value in order to add the view's number, by which the relay tells the
  // pages apart.
  void send(json message) {
    message["view"] = id_;
    g_link->send(message);
  }

 private:
  int id_;
  bool closed_ = false;
  int next_script_ = 1;
  UINT64 navigation_id_ = 0;
  std::string source_ = "about:blank";
  Ref<Settings> settings_;
  Event<ICoreWebView2WebMessageReceivedEventHandler> messages_;
  Event<ICoreWebView2NavigationStartingEventHandler> navigations_;
  Event<ICoreWebView2NavigationCompletedEventHandler> navigations_done_;
  Event<ICoreWebView2NewWindowRequestedEventHandler> new_windows_;
  Event<ICoreWebView2WebResourceRequestedEventHandler> resources_;
  Event<ICoreWebView2ProcessFailedEventHandler> process_failed_;
};
#undef STAND_IN_EVENT

// Filled when the relay confirms a new page and emptied by Controller::Close(). Its reference
// keeps a view reachable for events even if the program holds none.
std::map<int, Ref<View>> g_views;  // the live pages, by the relay's number

// Stands for the page's place in its parent window and owns a reference to the view. After Close()
// its plain getters still answer with the last values, while get_CoreWebView2 and the setters
// fail.
class Controller final
    : public RuntimeObject<Stub_ICoreWebView2Controller2, &IID_ICoreWebView2Controller, &IID_ICoreWebView2Controller2> {
 public:
  Controller(Ref<View> view, HWND parent) : view_(std::move(view)), parent_(parent) {}
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* v) override {
    *v = visible_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override {
    if (closed_) return kInvalidState;
    visible_ = v;
    note(view_->id(), std::string("IsVisible = ") + (v ? "true" : "false"));
    view_->send({{"t", "visible"}, {"on", v != FALSE}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* v) override {
    *v = bounds_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override {
    if (closed_) return kInvalidState;
    bounds_ = r;
    // The runtime lays the page out at its window's scale: the relay needs
    // the DPI to turn these physical pixels into the page's own.
    const UINT dpi = IsWindow(parent_) ? GetDpiForWindow(parent_) : 96;
    // Edges become position and size: left 10, top 20, right 810, bottom 620 is sent as x 10, y
    // 20, w 800, h 600. Without a usable parent window the DPI falls back to 96, which is a scale
    // of 100 percent.
    view_->send({{"t", "bounds"}, {"x", r.left}, {"y", r.top}, {"w", r.right - r.left}, {"h", r.bottom - r.top},
                 {"dpi", dpi ? dpi : 96}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* v) override {
    *v = parent_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** v) override {
    if (closed_) return kInvalidState;
    *v = view_.give();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    if (closed_) return kInvalidState;
    note(view_->id(), "MoveFocus " + std::to_string(static_cast<int>(reason)));
    view_->send({{"t", "focus"}, {"reason", static_cast<int>(reason)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    if (closed_) return kInvalidState;
    note(view_->id(), "NotifyParentWindowPositionChanged");
    view_->send({{"t", "moved"}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    // Closing again does no harm and tells the relay nothing, so the program may close from more
    // than one place.
    if (closed_) return S_OK;
    closed_ = true;
    note(view_->id(), "Close");
    view_->send({{"t", "close"}});
    view_->close();
    // From here on from_relay() no longer finds the number and answers late questions as "gone".
    // The view itself survives the erase through view_.
    g_views.erase(view_->id());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* v) override {
    *v = background_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR c) override {
    if (closed_) return kInvalidState;
    background_ = c;
    view_->send({{"t", "background"}, {"a", c.A}, {"r", c.R}, {"g", c.G}, {"b", c.B}});
    return S_OK;
  }

 private:
  Ref<View> view_;
  HWND parent_;
  RECT bounds_{};
  BOOL visible_ = TRUE;
  bool closed_ = false;
  COREWEBVIEW2_COLOR background_{255, 255, 255, 255};
};

class Environment final : public RuntimeObject<Stub_ICoreWebView2Environment, &IID_ICoreWebView2Environment> {
 public:
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override {
    // A bad window or missing handler fails at once. Every later failure reaches the program
    // through the handler, since the call has returned S_OK by then.
    if (!done || !IsWindow(parent)) return E_INVALIDARG;
    const int id = next_view_++;
    call_log("CreateCoreWebView2Controller -> view " + std::to_string(id));
    auto handler = Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::share(done);
    g_link->ask({{"t", "create"}, {"view", id}}, [handler, id, parent](const json& r) {
      if (r.contains("error")) {
        call_log("the relay refused view " + std::to_string(id) + ": " + r.value("error", ""));
        // The relay may name the error to report, else E_FAIL. It is read as a long long because
        // an HRESULT written as a positive number does not fit 32 signed bits: 2147500037 is cast
        // back to 0x80004005.
        handler->Invoke(static_cast<HRESULT>(r.value("hresult", static_cast<long long>(E_FAIL))), nullptr);
        return;
      }
      auto view = Ref<View>::adopt(new View(id));
      // Entered before the handler runs, so the view can be found from the moment the program gets
      // it, and a Close() inside the handler removes it properly.
      g_views[id] = view;
      auto controller = Ref<Controller>::adopt(new Controller(view, parent));
      // The local reference ends with this lambda, so the handler must take its own to keep the
      // controller.
      handler->Invoke(S_OK, controller.get());
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** out) override {
    if (!out) return E_POINTER;
    *out = new Response(content, status, utf8(reason), utf8(headers));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* v) override {
    *v = co_task_string(kVersion);
    return S_OK;
  }

 private:
  int next_view_ = 1;
};

// Made together with the link and shared by all later create_environment() calls, so view numbers
// stay unique across them. It is not released, which lets the answer below pass it as a plain
// pointer.
Environment* g_environment = nullptr;

void from_relay(const json& m) {
  // View numbers start at 1, so a message without a "view" is looked up as 0 and matches no page.
  const auto it = g_views.find(m.value("view", 0));
  if (it == g_views.end()) {
    // A page already closed: whoever waits is answered with nothing.
    if (m.contains("ask")) g_link->send({{"t", "answer"}, {"ask", m["ask"]}, {"none", true}, {"gone", true}});
    return;
  }
  const Ref<View> view = it->second;  // the handler may close it
  view->from_relay(m);
}

}  // namespace

HRESULT create_environment(const std::string& address, const std::string& user_data,
                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  // Only the first successful call connects; later ones reuse the link and ignore their address.
  // If opening fails, g_link stays null and the next call tries again.
  if (!g_link) {
    auto link = RelayLink::open(address, from_relay);
    if (!link) {
      call_log(link.error());
      // A relay that cannot be reached looks to the program like a runtime that is not installed,
      // and the handler is not called.
      return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    g_link = *link;
    g_environment = new Environment;
  }
  // Completed when the relay answers, as the runtime completes it once its
  // browser process is up; a relay that never answers is a runtime stuck
  // starting (a locked profile, an update that hangs).
  auto handler = Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::share(done);
  // The runtime's own way in from outside: its browser's extra arguments.
  const char* extra = std::getenv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS");
  g_link->ask({{"t", "hello"},
               {"userData", user_data},
               {"pid", GetCurrentProcessId()},
               {"browserArguments", extra ? extra : ""}},
              [handler](const json& r) {
                // A browser that did not start fails the environment, as the runtime's would.
                if (r.contains("error")) {
                  call_log("the relay's browser did not start: " + r.value("error", ""));
                  handler->Invoke(E_FAIL, nullptr);
                } else {
                  handler->Invoke(S_OK, g_environment);
                }
              });
  // Only says that the question went out; success or failure of the environment comes through the
  // handler.
  return S_OK;
}

}  // namespace stand_in

void stand_in_unimplemented(const char* what) {
  stand_in::call_log(std::string("unimplemented: ") + what);
  if (stand_in::g_link) stand_in::g_link->send({{"t", "unimplemented"}, {"what", what}});
}
