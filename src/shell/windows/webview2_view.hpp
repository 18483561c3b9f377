#pragma once
// The web view on Microsoft Edge WebView2. The loader (WebView2Loader.dll,
// beside pelvorn.exe) is loaded at run time; without a WebView2 runtime on
// the machine start() fails with a text that says so, with the HRESULT.

#include <memory>

#include "shell/windows/web_view.hpp"

namespace pelvorn::shell::win {

std::unique_ptr<WebViewFactory> make_webview2_factory();

// The text of a failure to find the WebView2 runtime.
std::string runtime_missing_text(long hresult);

}  // namespace pelvorn::shell::win
