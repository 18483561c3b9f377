// The window-command table every shell answers alike, run on real Win32
// windows with the fake web view.

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>

#include "fake_web_view.hpp"
#include "shell/window_commands.hpp"
#include "shell/windows/win_app.hpp"
#include "support/window_command_cases.hpp"

namespace pelvorn::shell::win {
namespace {

class WinDriver final : public pelvorn::testing::WindowCommandDriver {
 public:
  WinDriver() {
    platform::ShellConfig config;
    config.version = "1.2.3";
    app_ = std::make_shared<WinApp>(std::move(config), factory_);
    // The last window's close would end the loop; this one stays.
    platform::WindowDefinition keeper;
    keeper.label = "keeper";
    keeper.visible = false;
    app_->create_window(keeper);
  }
  bool open(const platform::WindowDefinition& def) override { return app_->create_window(def).has_value(); }
  pelvorn::testing::CommandReply invoke(const std::string& caller, const std::string& command,
                                        const std::string& args) override {
    auto key = platform::parse_shell_command(command);
    if (!key) return {false, "\"not a shell command\""};
    std::optional<pelvorn::testing::CommandReply> reply;
    platform::Responder responder([&reply](bool ok, std::string value) { reply = {ok, std::move(value)}; });
    run_shell_command(*app_, *app_, app_->config(), caller, *key, nlohmann::json::parse(args), responder);
    for (int i = 0; i < 200 && !reply; ++i) settle();
    return reply.value_or(pelvorn::testing::CommandReply{false, "\"no answer\""});
  }
  void settle() override {
    MSG msg;
    for (int round = 0; round < 3; ++round) {
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      Sleep(5);
    }
  }

 private:
  testing::FakeWebViewFactory factory_;
  std::shared_ptr<WinApp> app_;
};

TEST(WindowCommandTable, TheWin32ShellAnswersEveryCase) {
  HWND probe = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  if (!probe) GTEST_SKIP() << "no display: windows cannot be created";
  DestroyWindow(probe);
  WinDriver driver;
  pelvorn::testing::run_window_command_cases(driver);
}

}  // namespace
}  // namespace pelvorn::shell::win
