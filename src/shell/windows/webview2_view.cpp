/*
 * Hosts the app's pages in Microsoft Edge WebView2, behind the WebView and WebViewFactory
 * interfaces. The factory loads the loader DLL, asks for a runtime version and requests an
 * environment; pages created before it arrives wait in a list and are started from its completion
 * handler. A page then goes through start(), attach() and navigate(), the later steps being
 * triggered by completion callbacks, and keeps bounds, visibility, focus and messages until they
 * can be applied. Completion callbacks that may come after a page is gone check a shared alive
 * flag before they touch it.
 */
#include "shell/windows/webview2_view.hpp"

#include <shlwapi.h>
#include <windows.h>

#include <WebView2.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <functional>
#include <utility>

#include "shell/windows/wide.hpp"

namespace pelvorn::shell::win {

namespace {

// A COM event or completion handler around a function.
template <class I, const IID* Iid, class... A>
class Handler final : public I {
 public:
  // The object is made with new and starts with one reference, the creator's. Each creator calls
  // Release once it has handed the handler over; the runtime keeps a reference of its own for as
  // long as it needs one.
  explicit Handler(std::function<HRESULT(A...)> f) : f_(std::move(f)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (IsEqualIID(riid, *Iid) || IsEqualIID(riid, IID_IUnknown)) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is read once into r: after the delete the member is gone, so the result cannot
    // come from refs_.
    const ULONG r = --refs_;
    if (r == 0) delete this;
    return r;
  }
  HRESULT STDMETHODCALLTYPE Invoke(A... a) override { return f_(a...); }

 private:
  std::function<HRESULT(A...)> f_;
  std::atomic<ULONG> refs_{1};
};

// Owning COM pointer: releases what it holds when it is reset or destroyed. Copying is off because
// two copies would release one reference twice.
template <class T>
struct Com {
  T* p = nullptr;
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() { reset(); }
  // Takes over a reference the caller already has, without AddRef. A borrowed pointer, such as a
  // callback's argument, needs an AddRef before it is passed in, as attach() does.
  void reset(T* q = nullptr) {
    if (p) p->Release();
    p = q;
  }
  T** out() {
    reset();
    return &p;
  }
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

// Converts and frees a string the runtime allocated. Null gives an empty string, so callers start
// with a null pointer and may pass it on without looking at the getter's result.
std::string take_string(LPWSTR s) {
  if (!s) return {};
  std::string out = from_wide(s);
  CoTaskMemFree(s);
  return out;
}

// Eight hex digits with the prefix and the terminator take 11 of the 16 characters; E_POINTER
// comes out as 0x80004003.
std::string hresult_text(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08lX", static_cast<unsigned long>(hr));
  return buf;
}

using CreateEnvironmentFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                     ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using VersionFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

using EnvironmentDone =
    Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
            &IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>;
using ControllerDone =
    Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
            &IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>;
using MessageHandler = Handler<ICoreWebView2WebMessageReceivedEventHandler,
                               &IID_ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                               ICoreWebView2WebMessageReceivedEventArgs*>;
using NavigationHandler =
    Handler<ICoreWebView2NavigationStartingEventHandler, &IID_ICoreWebView2NavigationStartingEventHandler,
            ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>;
using NewWindowHandler =
    Handler<ICoreWebView2NewWindowRequestedEventHandler, &IID_ICoreWebView2NewWindowRequestedEventHandler,
            ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*>;
using ScriptAdded = Handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                            &IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>;
using ProcessFailedHandler =
    Handler<ICoreWebView2ProcessFailedEventHandler, &IID_ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*,
            ICoreWebView2ProcessFailedEventArgs*>;
using ResourceHandler =
    Handler<ICoreWebView2WebResourceRequestedEventHandler, &IID_ICoreWebView2WebResourceRequestedEventHandler,
            ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*>;

class WebView2Factory;

// One window's page. Until the controller exists (it is created
// asynchronously) the bounds, visibility and messages wait here.
class WebView2Page final : public WebView {
 public:
  WebView2Page(HWND host, WebViewSetup setup, WebViewEvents events)
      : host_(host), setup_(std::move(setup)), events_(std::move(events)) {}
  // The flag is cleared first, so completion handlers still outstanding see a dead page and return
  // without using `this`. A page that never got a controller has nothing to close.
  ~WebView2Page() override {
    *alive_ = false;
    if (controller_) controller_->Close();
  }

  void set_bounds(RECT bounds) override {
    bounds_ = bounds;
    if (controller_) controller_->put_Bounds(bounds);
  }
  void set_visible(bool visible) override {
    visible_ = visible;
    if (controller_) controller_->put_IsVisible(visible ? TRUE : FALSE);
  }
  void parent_moved() override {
    if (controller_) controller_->NotifyParentWindowPositionChanged();
  }
  void focus() override {
    // Asked before the controller came (the window was focused at once, or
    // its page was made again): kept for the controller.
    if (!controller_) {
      focus_pending_ = true;
      return;
    }
    controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }
  // Messages wait until navigate() has set navigated_, not just until the view exists: between the
  // two, the app's address has not been asked for yet.
  void post_json(const std::string& json) override {
    if (!view_ || !navigated_) {
      pending_.push_back(json);
      return;
    }
    view_->PostWebMessageAsJson(to_wide(json).c_str());
  }
  std::string source() const override {
    if (!view_) return {};
    LPWSTR uri = nullptr;
    if (FAILED(view_->get_Source(&uri))) return {};
    return take_string(uri);
  }

  // The environment could not be made: the page never comes.
  void fail_with(const std::string& error) {
    if (events_.on_failed) events_.on_failed(error);
  }
  // Makes the controller in the environment; `alive` goes false when the
  // window's page object is gone before the controller comes.
  void start(ICoreWebView2Environment* env, std::shared_ptr<bool> alive);

 private:
  // Wires up a new controller in a fixed order: view, colours and settings, event handlers, the
  // stored state, and last the bridge script, whose completion leads to navigate(). The handlers
  // have to be in place before the first navigation, or its requests for the app's origin would go
  // unanswered.
  void attach(ICoreWebView2Environment* env, ICoreWebView2Controller* controller);
  // The page is ready for its address: the bridge script is in place.
  void navigate();
  // A step the page cannot be had without failed.
  void failed(std::string_view step, HRESULT hr) {
    if (events_.on_failed) events_.on_failed(std::string(step) + " failed (HRESULT " + hresult_text(hr) + ")");
  }

  HWND host_;
  WebViewSetup setup_;
  WebViewEvents events_;
  RECT bounds_{};
  bool visible_ = true;
  bool focus_pending_ = false;
  std::deque<std::string> pending_;
  // Set once Navigate has been accepted, not when the page has loaded.
  bool navigated_ = false;
  Com<ICoreWebView2Controller> controller_;
  Com<ICoreWebView2> view_;
  Com<ICoreWebView2Environment> env_;

 public:
  // Shared with the factory's waiting list and the completion handlers, which may outlive the
  // page: they hold their own copy of the pointer and read false once the destructor has run.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Asks for the controller, which arrives later through the handler. A refusal reaches on_failed
// whether the call itself fails or its completion does; a success code without a controller counts
// as a failure too.
void WebView2Page::start(ICoreWebView2Environment* env, std::shared_ptr<bool> alive) {
  auto* done = new ControllerDone([this, alive, env](HRESULT hr, ICoreWebView2Controller* controller) -> HRESULT {
    if (!*alive) return S_OK;
    if (FAILED(hr) || !controller) {
      failed("CreateCoreWebView2Controller", FAILED(hr) ? hr : E_POINTER);
      return S_OK;
    }
    attach(env, controller);
    return S_OK;
  });
  const HRESULT hr = env->CreateCoreWebView2Controller(host_, done);
  done->Release();
  if (FAILED(hr)) failed("CreateCoreWebView2Controller", hr);
}

void WebView2Page::attach(ICoreWebView2Environment* env, ICoreWebView2Controller* controller) {
  controller->AddRef();
  controller_.reset(controller);
  env->AddRef();
  env_.reset(env);
  controller_->get_CoreWebView2(view_.out());
  if (!view_) return failed("get_CoreWebView2", E_POINTER);

  // `transparent` wins over a background colour and gives alpha 0. COREWEBVIEW2_COLOR puts alpha
  // first, then red, green and blue. A runtime without ICoreWebView2Controller2 keeps its default
  // background, and the page still loads.
  if (setup_.transparent || setup_.background) {
    Com<ICoreWebView2Controller2> c2;
    if (SUCCEEDED(controller_->QueryInterface(IID_ICoreWebView2Controller2, reinterpret_cast<void**>(c2.out())))) {
      const platform::Rgba c = setup_.transparent ? platform::Rgba{0, 0, 0, 0} : *setup_.background;
      c2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{c.a, c.r, c.g, c.b});
    }
  }

  Com<ICoreWebView2Settings> settings;
  if (SUCCEEDED(view_->get_Settings(settings.out())) && settings) {
    settings->put_IsScriptEnabled(TRUE);
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_AreDevToolsEnabled(setup_.developer_tools ? TRUE : FALSE);
    settings->put_AreDefaultContextMenusEnabled(setup_.developer_tools ? TRUE : FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    // No reload (F5, Ctrl+R), find, print or history keys: the app is one
    // document, and a reload would drop the answers it waits for.
    Com<ICoreWebView2Settings3> s3;
    if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings3, reinterpret_cast<void**>(s3.out())))) {
      s3->put_AreBrowserAcceleratorKeysEnabled(setup_.developer_tools ? TRUE : FALSE);
    }
  }

  EventRegistrationToken token{};
  auto* message = new MessageHandler([this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
    LPWSTR source = nullptr, text = nullptr;
    args->get_Source(&source);
    const std::string src = take_string(source);
    if (FAILED(args->TryGetWebMessageAsString(&text))) return S_OK;  // not text: not the bridge's
    const std::string body = take_string(text);
    if (events_.on_message) events_.on_message(src, body);
    return S_OK;
  });
  view_->add_WebMessageReceived(message, &token);
  message->Release();

  auto* navigation = new NavigationHandler([this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
    LPWSTR uri = nullptr;
    BOOL user = FALSE;
    args->get_Uri(&uri);
    args->get_IsUserInitiated(&user);
    const std::string target = take_string(uri);
    // With no on_navigation callback the answer is no. The runtime goes ahead unless Cancel is
    // set, so a refusal has to be stated.
    const bool allow = events_.on_navigation ? events_.on_navigation(target, user != FALSE) : false;
    if (!allow) args->put_Cancel(TRUE);
    return S_OK;
  });
  view_->add_NavigationStarting(navigation, &token);
  navigation->Release();

  auto* popup = new NewWindowHandler([this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
    LPWSTR uri = nullptr;
    BOOL user = FALSE;
    args->get_Uri(&uri);
    args->get_IsUserInitiated(&user);
    args->put_Handled(TRUE);  // no new window, ever
    const std::string target = take_string(uri);
    if (events_.on_new_window) events_.on_new_window(target, user != FALSE);
    return S_OK;
  });
  view_->add_NewWindowRequested(popup, &token);
  popup->Release();

  auto* process = new ProcessFailedHandler([this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
    // Starts as the browser's exit, so a kind that cannot be read counts as a lost page.
    COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
    args->get_ProcessFailedKind(&kind);
    // A busy page is not a lost one: the shell waits before it reloads.
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
      if (events_.on_unresponsive) events_.on_unresponsive();
      return S_OK;
    }
    // A helper process (GPU, utilities, a frame's renderer) is restarted by
    // the runtime; the page is lost when its own processes are.
    const char* what = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED  ? "the browser process exited"
                       : kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED ? "the render process exited"
                                                                                        : nullptr;
    if (what && events_.on_crashed) events_.on_crashed(what);
    return S_OK;
  });
  view_->add_ProcessFailed(process, &token);
  process->Release();

  // WebResourceRequested is raised just for addresses that match a filter. Without this one the
  // app's origin would get no answer and the page could not load, so a failure here is final,
  // unlike one in the settings above.
  if (const HRESULT hr =
          view_->AddWebResourceRequestedFilter(L"https://pelvorn.localhost/*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
      FAILED(hr)) {
    return failed("AddWebResourceRequestedFilter", hr);
  }
  auto* resource = new ResourceHandler([this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
    Com<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.out())) || !request) return S_OK;
    LPWSTR uri = nullptr;
    request->get_Uri(&uri);
    const std::string target = take_string(uri);
    auto answer = events_.on_origin_request ? events_.on_origin_request(target) : std::nullopt;
    if (!answer) return S_OK;
    std::string headers;
    // The runtime takes the headers as one text with a line for each: Content-Type with the value
    // text/html becomes "Content-Type: text/html" and CR LF. No headers give an empty text.
    for (const auto& [name, value] : answer->headers) headers += name + ": " + value + "\r\n";
    // SHCreateMemStream copies the bytes, so the stream does not depend on `answer`, which dies
    // with this call. The reference made here is released once the response has been created.
    IStream* stream = SHCreateMemStream(reinterpret_cast<const BYTE*>(answer->body.data()),
                                        static_cast<UINT>(answer->body.size()));
    Com<ICoreWebView2WebResourceResponse> response;
    env_->CreateWebResourceResponse(stream, answer->status, to_wide(answer->reason).c_str(),
                                    to_wide(headers).c_str(), response.out());
    if (stream) stream->Release();
    if (response) args->put_Response(response.p);
    return S_OK;
  });
  view_->add_WebResourceRequested(resource, &token);
  resource->Release();

  controller_->put_Bounds(bounds_);
  controller_->put_IsVisible(visible_ ? TRUE : FALSE);
  // The keyboard goes to the page only while its window still has it: the
  // user may have moved on while the controller was being made.
  if (std::exchange(focus_pending_, false) && holds_keyboard(host_)) {
    controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }

  // The address is loaded once the bridge is sure to be in its first
  // document, never before.
  std::shared_ptr<bool> alive = alive_;
  // The handler carries its own copy of `alive`, because the page may be destroyed before the
  // script is registered. This is the one place that calls navigate(), so a failure leaves the
  // page without its address and is reported.
  auto* added = new ScriptAdded([this, alive](HRESULT hr, LPCWSTR) -> HRESULT {
    if (!*alive) return S_OK;
    if (FAILED(hr)) {
      failed("AddScriptToExecuteOnDocumentCreated", hr);
      return S_OK;
    }
    navigate();
    return S_OK;
  });
  const HRESULT hr = view_->AddScriptToExecuteOnDocumentCreated(to_wide(setup_.bridge_script).c_str(), added);
  added->Release();
  if (FAILED(hr)) failed("AddScriptToExecuteOnDocumentCreated", hr);
}

// navigated_ is set before the queue is emptied, so post_json() sends directly from then on. The
// oldest message goes first: with A and B waiting, A is sent, then B. If Navigate fails, the queue
// is kept and on_failed is called.
void WebView2Page::navigate() {
  if (const HRESULT hr = view_->Navigate(to_wide(setup_.url).c_str()); FAILED(hr)) return failed("Navigate", hr);
  navigated_ = true;
  while (!pending_.empty()) {
    view_->PostWebMessageAsJson(to_wide(pending_.front()).c_str());
    pending_.pop_front();
  }
}

class WebView2Factory final : public WebViewFactory {
 public:
  // The environment goes before the loader library: left to the member's own destructor, it would
  // be released after this body, with the library already let go.
  ~WebView2Factory() override {
    env_.reset();
    if (loader_) FreeLibrary(loader_);
  }

  platform::ShellResult start(const std::filesystem::path& user_data) override {
    // Beside the executable, never from the search path.
    wchar_t exe[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(nullptr, exe, static_cast<DWORD>(std::size(exe)));
    const std::filesystem::path dll = std::filesystem::path(std::wstring(exe, n)).parent_path() / L"WebView2Loader.dll";
    // The path is absolute, and the flag has the DLL's own dependencies looked for in its folder
    // in place of the program's.
    loader_ = LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!loader_) {
      return std::unexpected("the WebView2 loader " + from_wide(dll.wstring()) + " cannot be loaded (error " +
                             std::to_string(GetLastError()) + ")");
    }
    auto version = reinterpret_cast<VersionFn>(
        reinterpret_cast<void*>(GetProcAddress(loader_, "GetAvailableCoreWebView2BrowserVersionString")));
    auto create = reinterpret_cast<CreateEnvironmentFn>(
        reinterpret_cast<void*>(GetProcAddress(loader_, "CreateCoreWebView2EnvironmentWithOptions")));
    if (!version || !create) return std::unexpected(std::string("the WebView2 loader lacks its entry points"));

    LPWSTR found = nullptr;
    // Asked before an environment is requested: a machine without a runtime is then reported at
    // once, as the result of start(), rather than later through the pages.
    const HRESULT hr = version(nullptr, &found);
    version_ = take_string(found);
    // A success with an empty version also counts as missing and gets a code of its own:
    // ERROR_FILE_NOT_FOUND, which is 2, becomes 0x80070002 in the text.
    if (FAILED(hr) || version_.empty()) return std::unexpected(runtime_missing_text(FAILED(hr) ? hr : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)));

    std::error_code ec;
    std::filesystem::create_directories(user_data, ec);
    if (ec) return std::unexpected("the WebView2 data folder " + user_data.string() + ": " + ec.message());
    // Sets failure_ or env_ before it goes through the waiting pages, so a create() made from one
    // of their callbacks gets its answer directly and adds nothing to waiting_.
    auto* done = new EnvironmentDone([this](HRESULT result, ICoreWebView2Environment* env) -> HRESULT {
      if (FAILED(result) || !env) {
        failure_ = runtime_missing_text(FAILED(result) ? result : E_POINTER);
        // Moved out before the loop, since on_failed leads into the shell: the loop runs over a
        // list that nothing else can change.
        auto waiting = std::move(waiting_);
        waiting_.clear();
        for (auto& [page, alive] : waiting) {
          if (*alive) page->fail_with(failure_);
        }
        return S_OK;
      }
      env->AddRef();
      env_.reset(env);
      for (auto& [page, alive] : waiting_) {
        if (*alive) page->start(env, alive);
      }
      waiting_.clear();
      return S_OK;
    });
    const HRESULT created = create(nullptr, user_data.wstring().c_str(), nullptr, done);
    done->Release();
    if (FAILED(created)) return std::unexpected(runtime_missing_text(created));
    return {};
  }

  // Three cases: the environment was refused, and the caller gets the stored text; it is there,
  // and the page starts now; or it is still on its way, and the page waits. A page returned here
  // may thus still fail later, through on_failed.
  std::expected<std::unique_ptr<WebView>, std::string> create(HWND host, WebViewSetup setup,
                                                              WebViewEvents events) override {
    if (!failure_.empty()) return std::unexpected(failure_);
    auto page = std::make_unique<WebView2Page>(host, std::move(setup), std::move(events));
    if (env_) {
      page->start(env_.p, page->alive_);
    } else {
      // The list does not own the page. If the page is destroyed first, its flag reads false and
      // the entry is skipped.
      waiting_.emplace_back(page.get(), page->alive_);
    }
    return std::unique_ptr<WebView>(std::move(page));
  }

  std::string version() const override { return version_; }

  std::optional<std::string> start_overdue(std::chrono::seconds waited) const override {
    if (env_ || !failure_.empty()) return std::nullopt;
    return "the Microsoft Edge WebView2 runtime did not start within " + std::to_string(waited.count()) +
           " s; repair or install the WebView2 Runtime and start Pelvorn again";
  }

  void stop() override { env_.reset(); }

 private:
  HMODULE loader_ = nullptr;
  Com<ICoreWebView2Environment> env_;
  std::vector<std::pair<WebView2Page*, std::shared_ptr<bool>>> waiting_;
  std::string version_;
  std::string failure_;
};

}  // namespace

std::string runtime_missing_text(long hresult) {
  return "the Microsoft Edge WebView2 runtime is missing or cannot be started (HRESULT " + hresult_text(hresult) +
         "); install the WebView2 Runtime and start Pelvorn again";
}

std::unique_ptr<WebViewFactory> make_webview2_factory() { return std::make_unique<WebView2Factory>(); }

}  // namespace pelvorn::shell::win
