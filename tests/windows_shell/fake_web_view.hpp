/*
 * Stands in for the web view and its factory so that shell code can run without a browser. The
 * factory keeps a shared record of every page it creates, and the view it hands out writes the
 * shell's calls into that same record. A test can therefore look at a page even after the shell
 * has destroyed its view. Setting start_error or answers beforehand chooses how the runtime's
 * start appears to go.
 */
#pragma once
// A web view that records what the shell tells it.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/windows/web_view.hpp"

namespace pelvorn::shell::win::testing {

struct FakePage {
  WebViewSetup setup;
  // The shell's own callbacks, kept so that a test can call them as the page would.
  WebViewEvents events;
  RECT bounds{};
  bool visible = true;
  int focused = 0;  // times the page was given the keyboard
  int moves = 0;    // times it was told its window moved
  bool destroyed = false;
  std::vector<std::string> posted;
  std::string source;
};

class FakeWebView final : public WebView {
 public:
  explicit FakeWebView(std::shared_ptr<FakePage> page) : page_(std::move(page)) {}
  // Only the record is marked; the factory's share keeps it alive.
  ~FakeWebView() override { page_->destroyed = true; }
  void set_bounds(RECT bounds) override { page_->bounds = bounds; }
  void set_visible(bool visible) override { page_->visible = visible; }
  void parent_moved() override { ++page_->moves; }
  void focus() override { ++page_->focused; }
  void post_json(const std::string& json) override { page_->posted.push_back(json); }
  std::string source() const override { return page_->source; }

 private:
  std::shared_ptr<FakePage> page_;
};

class FakeWebViewFactory final : public WebViewFactory {
 public:
  platform::ShellResult start(const std::filesystem::path& user_data) override {
    // Noted before the error check, so a failed start still shows which folder was asked for.
    started_with = user_data;
    if (!start_error.empty()) return std::unexpected(start_error);
    return {};
  }
  void stop() override { ++stopped; }
  std::expected<std::unique_ptr<WebView>, std::string> create(HWND, WebViewSetup setup,
                                                              WebViewEvents events) override {
    auto page = std::make_shared<FakePage>();
    // Copied before setup is moved away on the next line.
    page->source = setup.url;
    page->setup = std::move(setup);
    page->events = std::move(events);
    pages.push_back(page);
    return std::unique_ptr<WebView>(std::make_unique<FakeWebView>(page));
  }
  std::string version() const override { return "fake 1.0"; }
  std::optional<std::string> start_overdue(std::chrono::seconds waited) const override {
    if (answers) return std::nullopt;
    return "the fake runtime said nothing for " + std::to_string(waited.count()) + " s";
  }

  // The last page made for a window.
  std::shared_ptr<FakePage> page_of(const std::string& label) const {
    // Searches from the newest, so a window created again under the same label gives its latest
    // page.
    for (auto it = pages.rbegin(); it != pages.rend(); ++it) {
      if ((*it)->setup.label == label) return *it;
    }
    return nullptr;
  }

  std::filesystem::path started_with;
  std::string start_error;
  bool answers = true;  // false: a runtime that never makes its environment
  int stopped = 0;
  std::vector<std::shared_ptr<FakePage>> pages;
};

}  // namespace pelvorn::shell::win::testing
