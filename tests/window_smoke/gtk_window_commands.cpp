// The window-command table every shell answers alike, run on the GTK shell
// under a private X server.

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include "shell/gtk/app.hpp"
#include "shell/window_commands.hpp"
#include "support/window_command_cases.hpp"

namespace pelvorn::shell::gtk {
namespace {

class GtkDriver final : public pelvorn::testing::WindowCommandDriver {
 public:
  explicit GtkDriver(std::shared_ptr<GtkApp> app) : app_(std::move(app)) {}
  bool open(const platform::WindowDefinition& def) override { return app_->create_window(def).has_value(); }
  pelvorn::testing::CommandReply invoke(const std::string& caller, const std::string& command,
                                        const std::string& args) override {
    return pelvorn::testing::invoke_shell_command(*app_, *app_, app_->config(), caller, command, args,
                                                  [this] { settle(); });
  }
  void settle() override {
    // What is posted runs, and the X server has answered the requests.
    for (int round = 0; round < 5; ++round) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      gdk_display_sync(gdk_display_get_default());
      g_usleep(10000);
    }
  }

 private:
  std::shared_ptr<GtkApp> app_;
};

TEST(WindowCommandTable, TheGtkShellAnswersEveryCase) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  platform::ShellConfig config;
  config.version = "1.2.3";
  auto app = std::make_shared<GtkApp>(std::move(config));
  std::string error;
  ASSERT_TRUE(app->init(error)) << error;
  // The last window's close would end the loop; this one stays.
  platform::WindowDefinition keeper;
  keeper.label = "keeper";
  keeper.visible = false;
  ASSERT_TRUE(app->create_window(keeper));
  GtkDriver driver(app);
  pelvorn::testing::run_window_command_cases(driver);
  app->shut_down();
}

}  // namespace
}  // namespace pelvorn::shell::gtk
