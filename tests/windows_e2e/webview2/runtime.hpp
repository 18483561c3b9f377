#pragma once
// The stand-in runtime's objects: one environment per process, a
// controller and a view per page the program asks for, and the settings,
// requests, responses and event arguments those hand out. Each page is a
// headless Chromium page on the relay's side; the view forwards the
// program's calls to it and raises the program's handlers for what the
// page does, on the thread that created the environment.

#include <windows.h>

#include <WebView2.h>

#include <string>

namespace stand_in {

constexpr char kVersion[] = "0.0.0.0 stand-in";

// Opens the link to the relay at `address` (once) and answers `done`
// later from the calling thread's message loop.
HRESULT create_environment(const std::string& address, const std::string& user_data,
                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);

}  // namespace stand_in
