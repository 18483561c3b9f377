// The entry points the program looks up in WebView2Loader.dll. The runtime
// is "installed" when WEBVIEW2_STAND_IN_RELAY names the relay
// ("127.0.0.1:PORT"); without it both report the runtime missing.

#include <windows.h>

#include <WebView2.h>

#include <cstdlib>
#include <string>

#include "common/text.hpp"
#include "relay_link.hpp"
#include "runtime.hpp"

namespace {

// An empty variable counts as unset, so clearing it is enough to make the runtime look missing.
const char* relay_address() {
  const char* where = std::getenv("WEBVIEW2_STAND_IN_RELAY");
  return where && *where ? where : nullptr;
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
GetAvailableCoreWebView2BrowserVersionString(PCWSTR browser_folder, LPWSTR* version) {
  stand_in::call_log("GetAvailableCoreWebView2BrowserVersionString(" + stand_in::utf8(browser_folder) + ")");
  if (!version) return E_POINTER;
  *version = nullptr;
  // The real loader gives this same error when no runtime is installed. The version stays null, as
  // set above.
  if (!relay_address()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  *version = stand_in::co_task_string(stand_in::kVersion);
  return S_OK;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  stand_in::call_log("CreateCoreWebView2EnvironmentWithOptions(folder=" + stand_in::utf8(browser_folder) +
                     ", userData=" + stand_in::utf8(user_data) + ", options=" + (options ? "set" : "null") + ")");
  if (!done) return E_POINTER;
  // Reported through the return value alone; the completion handler is not called on this path.
  if (!relay_address()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  return stand_in::create_environment(relay_address(), stand_in::utf8(user_data), done);
}

// Forwards to the longer form, so the call log shows a call to
// CreateCoreWebView2EnvironmentWithOptions for it, with its options as "null".
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
CreateCoreWebView2Environment(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  return CreateCoreWebView2EnvironmentWithOptions(nullptr, nullptr, nullptr, done);
}
