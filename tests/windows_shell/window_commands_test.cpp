// The window-command table every shell answers alike, run on real Win32
// windows with the fake web view.

#include <windows.h>

#include <gtest/gtest.h>

#include "fake_web_view.hpp"
#include "window_test_support.hpp"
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
    return pelvorn::testing::invoke_shell_command(*app_, *app_, app_->config(), caller, command, args,
                                                  [this] { settle(); });
  }
  void settle() override { testing::pump(); }

 private:
  testing::FakeWebViewFactory factory_;
  std::shared_ptr<WinApp> app_;
};

TEST(WindowCommandTable, TheWin32ShellAnswersEveryCase) {
  NEEDS_DISPLAY();
  WinDriver driver;
  pelvorn::testing::run_window_command_cases(driver);
}

}  // namespace
}  // namespace pelvorn::shell::win
