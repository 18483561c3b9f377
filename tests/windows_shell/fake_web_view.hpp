#pragma once
// A web view that records what the shell tells it.

#include <memory>
#include <string>
#include <vector>

#include "shell/windows/web_view.hpp"

namespace pelvorn::shell::win::testing {

struct FakePage {
  WebViewSetup setup;
  WebViewEvents events;
  RECT bounds{};
  std::vector<std::string> posted;
  std::string source;
};

class FakeWebView final : public WebView {
 public:
  explicit FakeWebView(std::shared_ptr<FakePage> page) : page_(std::move(page)) {}
  void set_bounds(RECT bounds) override { page_->bounds = bounds; }
  void set_visible(bool) override {}
  void post_json(const std::string& json) override { page_->posted.push_back(json); }
  std::string source() const override { return page_->source; }

 private:
  std::shared_ptr<FakePage> page_;
};

class FakeWebViewFactory final : public WebViewFactory {
 public:
  platform::ShellResult start(const std::filesystem::path& user_data) override {
    started_with = user_data;
    if (!start_error.empty()) return std::unexpected(start_error);
    return {};
  }
  std::expected<std::unique_ptr<WebView>, std::string> create(HWND, WebViewSetup setup,
                                                              WebViewEvents events) override {
    auto page = std::make_shared<FakePage>();
    page->source = setup.url;
    page->setup = std::move(setup);
    page->events = std::move(events);
    pages.push_back(page);
    return std::unique_ptr<WebView>(std::make_unique<FakeWebView>(page));
  }
  std::string version() const override { return "fake 1.0"; }

  std::filesystem::path started_with;
  std::string start_error;
  std::vector<std::shared_ptr<FakePage>> pages;
};

}  // namespace pelvorn::shell::win::testing
